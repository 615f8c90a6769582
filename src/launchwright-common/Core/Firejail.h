#pragma once

#include "Core/Error.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVector>
#include <memory>
#include <utility>

namespace Core {

class FirejailPrivate;

/// Builds the firejail command line that runs an application's program in its sandbox.
class Firejail {
public:
    Firejail();
    Firejail(const Firejail &) = delete;
    Firejail &operator=(const Firejail &) = delete;
    ~Firejail();

    void setOrganizationName(const QString &name);
    void setApplicationName(const QString &name);
    void setPackageName(const QString &name);
    void setDataDirectory(const QString &directory);
    void setDBusService(const QString &service);
    void setProgram(const QByteArray &program);
    void setDesktopFile(const QString &path);
    void setExtraParameters(const QStringList &parameters);
    void setProfiles(const QStringList &profiles);
    void setKeepFds(const QVector<int> &fds);
    void setNoUserBus(bool noUserBus);
    void setLegacyMode(bool legacyMode);
    void setDebug(bool debug);
    void setHomeless(bool homeless);

    /// The platform's profile of the desktop file's application, or empty when it has none.
    QString applicationProfile() const;
    /// The firejail argument list around `arguments` (the program first); look at the error first.
    std::pair<QList<QByteArray>, Error> computeArgv(const QList<QByteArray> &arguments,
                                                    const QStringList &permissions) const;

private:
    std::unique_ptr<FirejailPrivate> d;
};

} // namespace Core
