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
    /// Each application runs `program`.
    InstalledApplications(const std::filesystem::path &folder, const QStringList &applicationIds,
                          const std::string &program = "/usr/bin/example");
    InstalledApplications(const InstalledApplications &) = delete;
    InstalledApplications &operator=(const InstalledApplications &) = delete;

    /// An application that runs the given program, or the one all run.
    void install(const QString &applicationId, const std::string &program = {});
    /// The data folder, for a program started with it as its XDG_DATA_DIRS.
    std::string dataDirectory() const { return m_dataDirectory.string(); }
    /// A registry that has read the installed applications.
    QSharedPointer<Core::ApplicationRegistry> registry() const;

private:
    std::filesystem::path m_dataDirectory;
    std::string m_program;
    TestSupport::ScopedEnv m_dataDirs;
    TestSupport::ScopedEnv m_dataHome;
};

} // namespace PushTest
