#pragma once

#include "support/DconfSession.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>

class PluginRegistry;

namespace SettingsTests {

/// The user's session as the settings module sees it, made once per test process: a private
/// session bus with Debian's dconf service, its files under temporary XDG folders, and a private
/// system bus for the tests that ask for it.
class SettingsSession {
public:
    static SettingsSession &get();

    const std::string &busAddress() const { return m_dconf.busAddress(); }
    /// Starts the private system bus on first use; it must come before the process's first use of the
    /// system bus.
    const std::string &systemBusAddress();
    /// The user's own data folder (XDG_DATA_HOME).
    std::filesystem::path dataHome() const { return m_home / "data"; }
    /// Runs the `dconf` tool on this session; the test fails when it does not succeed.
    std::string dconf(const std::vector<std::string> &arguments) const;

private:
    SettingsSession();

    TestSupport::DconfSession m_dconf;
    TestSupport::TempDir m_home{"settings-session"};
    std::unique_ptr<TestSupport::PrivateBus> m_systemBus;
};

/// Folders of entry files, blacklist and catalogues for a registry that does not read the system's.
struct RegistryFolders {
    TestSupport::TempDir root{"settings-entries"};

    RegistryFolders();
    void writeEntries(const std::string &fileName, const std::string &json) const;
    void removeEntries(const std::string &fileName) const;
    void writeBlacklist(const std::string &json) const;
    /// A registry over these folders that rescans soon after a change of the entries folder.
    std::unique_ptr<PluginRegistry> registry() const;
    QString blacklistFile() const;
};

/// Collects every message Qt logs while it exists.
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    int count(const QString &text) const;
    QStringList messages() const;
};

/// The build tree's translation fixtures ("settings-de.qm" and the others).
QString translationFixtures();
/// The build tree's folder of QML modules.
QString qmlModules();

} // namespace SettingsTests
