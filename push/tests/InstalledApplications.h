#pragma once

#include "support/ScopedEnv.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace Core {
class ApplicationRegistry;
} // namespace Core

namespace PushTest {

/// Applications installed for the application registry while it lives: desktop files in a data
/// folder of the test's own, which XDG_DATA_DIRS names (and XDG_DATA_HOME, empty, for the user's).
class InstalledApplications {
public:
    InstalledApplications(const std::filesystem::path &folder, const QStringList &applicationIds);
    InstalledApplications(const InstalledApplications &) = delete;
    InstalledApplications &operator=(const InstalledApplications &) = delete;

    void install(const QString &applicationId);
    /// The data folder, for a program started with it as its XDG_DATA_DIRS.
    std::string dataDirectory() const { return m_dataDirectory.string(); }
    /// A registry that has read the installed applications.
    QSharedPointer<Core::ApplicationRegistry> registry() const;

private:
    std::filesystem::path m_dataDirectory;
    TestSupport::ScopedEnv m_dataDirs;
    TestSupport::ScopedEnv m_dataHome;
};

} // namespace PushTest
