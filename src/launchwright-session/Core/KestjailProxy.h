#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace Core {

class KestjailProxyPrivate;

/// The client of the platform's sandbox daemon: may an application run, and which permissions did
/// the user grant it. Answers arrive later on the main thread; destroying the proxy drops them.
class KestjailProxy : public QObject {
    Q_OBJECT
public:
    static const QString ServiceName;
    static const QString ObjectPath;
    /// The bus's own default: a daemon that never answers counts as a refusal after it.
    static constexpr int DefaultTimeoutMs = 25000;

    explicit KestjailProxy(QObject *parent = nullptr, int timeoutMs = DefaultTimeoutMs);
    ~KestjailProxy() override;

    /// The callback gets true when the daemon answers a non-zero int32; any other answer refuses.
    void getAllowed(const QString &desktopName, const std::function<void(bool)> &callback);
    /// Exactly one callback runs: the granted permission names, or the error's message.
    void promptLaunchPermissions(const QString &desktopName, const std::function<void(const QStringList &)> &success,
                                 const std::function<void(const QString &)> &failure);

private:
    std::unique_ptr<KestjailProxyPrivate> d;
};

} // namespace Core
