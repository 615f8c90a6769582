#pragma once

#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "database/FSDatabase.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"
#include "support/TempDir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace MigrationTests {

/// A device's root file system in a scratch folder: the package manager's state, trusted-sources
/// and package-signature directories, a configuration file, and an installed-package database
/// that packages can be put into as the package manager installs them.
class MigrationRoot {
public:
    MigrationRoot()
    {
        for (const char *directory : {"var/lib/pkm", "var/lib/trusted-sources", "var/lib/pkgseal"})
            std::filesystem::create_directories(root / directory);
        root.write("etc/pkm/pkm.conf", "[pkm]\ndatabase_directory=/opt/app\n");
    }

    /// Installs a package of the organisation, signed with the key id, with one data file.
    void install(const std::string &id, const std::string &orgName, const std::string &keyId)
    {
        const auto directory = configuration().pkmTempDirectory() / id;
        std::filesystem::create_directories(directory / "data");
        std::ofstream(directory / "data/data.txt") << id << "\n";
        const auto appName = id.substr(id.rfind('.') + 1);
        database().addPackage({directory, id, "1.0-1", orgName, appName},
                              {{"certificate.id", keyId}, {"certificate.subgroup", "regular"}});
    }

    /// Runs SQL on the trusted-sources file through the sqlite3 program: one "a|b" line per row.
    std::string trustedSources(const std::string &query) const
    {
        const auto result = TestSupport::Process::run(
            {"sqlite3", "-batch", root("/var/lib/trusted-sources/db.sqlite3").string(), query});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    std::string bindings() const { return trustedSources("SELECT id, source_keyid FROM packages ORDER BY id"); }
    std::string sources() const { return trustedSources("SELECT keyid, subject FROM sources ORDER BY keyid"); }
    std::string missingSourceAllowed() const
    {
        return trustedSources("SELECT data FROM configuration WHERE id = 'missing_source_allowed'");
    }

    const Core::Configuration &configuration()
    {
        if (!m_configuration)
            m_configuration.emplace();
        return *m_configuration;
    }

    Core::PKM::FSDatabase &database()
    {
        if (!m_database) {
            m_resolver.emplace(configuration());
            m_database.emplace(configuration(), *m_resolver);
        }
        return *m_database;
    }

    TestSupport::ScratchRoot root;

private:
    TestSupport::TempDir m_events{"migration-events"};
    TestSupport::ScopedEnv m_eventFile{"ZYLLOG_EVENT_FILE", (m_events / "events").string()};
    std::optional<Core::Configuration> m_configuration;
    std::optional<Core::PKM::DatabasePathResolver> m_resolver;
    std::optional<Core::PKM::FSDatabase> m_database;
};

/// The lines of a text in sorted order, for logs of packages that come in the database's own order.
inline std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace MigrationTests
