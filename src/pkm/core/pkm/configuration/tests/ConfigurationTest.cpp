/*
 * Checks how configuration files turn into the four configured paths. Most tests hand INI text and
 * the expected paths to one helper, which writes the file into a scratch root, constructs the
 * configuration while capturing its output, and compares both paths and log. The last test passes
 * a file path to the other constructor directly.
 */
#include "configuration/Configuration.h"
#include "foundation/tests/ExpectError.h"

#include "support/ScratchRoot.h"

#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using TestSupport::capturedOutput;
using TestSupport::ScratchRoot;

namespace {

// The members start at the built-in defaults, so a test names only the paths that its file changes
// and {} expects all defaults.
struct Paths {
    fs::path database = "/opt/app";
    fs::path temp = "/opt/pkm/tmp";
    fs::path hooks = "/usr/share/pkm/hooks.d";
    fs::path trustedSources = "/var/lib/trusted-sources/db.sqlite3";
};

// Reads the configuration of a scratch root holding the given file (none when absent) and checks
// the four paths, each given as the system sees it, and whether loading was reported.
void expectConfiguration(const std::optional<std::string> &file, const Paths &expected, bool warned)
{
    ScratchRoot root;
    if (file)
        root.write("etc/pkm/pkm.conf", *file);
    // Optional so that construction can happen inside the capturing lambda, where the warnings are
    // logged, while the object stays available afterwards.
    std::optional<Core::Configuration> configuration;
    const std::string log = capturedOutput([&] { configuration.emplace(); });

    // An empty configured value gives the root itself with nothing appended, which a test writes
    // as "/".
    const auto under = [&root](const fs::path &path) { return path == "/" ? root.path() : root(path); };
    EXPECT_EQ(configuration->pkmDatabaseDirectory(), under(expected.database));
    EXPECT_EQ(configuration->pkmTempDirectory(), under(expected.temp));
    EXPECT_EQ(configuration->pkmHookDirectory(), under(expected.hooks));
    EXPECT_EQ(configuration->trustedSourcesDatabasePath(), under(expected.trustedSources));
    if (!warned) {
        EXPECT_EQ(log, "");
        return;
    }
    std::ostringstream quoted;
    // Streaming a path puts it in quotes, so the expected text is built the same way as the logged
    // one.
    quoted << root("/etc/pkm/pkm.conf");
    std::istringstream lines(log);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    // Reading up to a null character takes everything left, so an empty rest proves that exactly
    // two lines were logged.
    std::getline(lines, rest, '\0');
    EXPECT_EQ(first, "[W] Couldn't load configuration: " + quoted.str());
    EXPECT_TRUE(second.starts_with("[W] ") && second.size() > 4) << second;
    EXPECT_EQ(rest, "");
}

} // namespace

TEST(Configuration, MissingFileGivesTheDefaultsUnderTheRoot)
{
    expectConfiguration(std::nullopt, {}, true);
}

TEST(Configuration, ValuesOfTheFileReplaceTheirDefaultsOnly)
{
    expectConfiguration("[pkm]\ndatabase_directory=/data/apps\n", {.database = "/data/apps"}, false);
    expectConfiguration("; packages\n[other]\nkey=1\n[pkm]\n  temp_directory = /var/tmp/pkm  \n"
                        "hook_directory=/etc/hooks\n[trusted_sources]\ndatabase_path=/srv/ts.db\n",
                        {.temp = "/var/tmp/pkm", .hooks = "/etc/hooks", .trustedSources = "/srv/ts.db"}, false);
}

TEST(Configuration, KeysAreFoundOnlyInTheirExactSection)
{
    // Lookups are case-sensitive, so "[PKM]" does not supply "pkm.database_directory"; in the next
    // case the key stands before any section and lands at the top level. Both files parse, so
    // nothing is logged.
    expectConfiguration("[PKM]\ndatabase_directory=/data/apps\n", {}, false);
    expectConfiguration("database_directory=/data/apps\n[pkm]\n", {}, false);
}

TEST(Configuration, RelativeAndEmptyValuesStayUnderTheRoot)
{
    expectConfiguration("[pkm]\ndatabase_directory=apps\ntemp_directory=\n", {.database = "/apps", .temp = "/"}, false);
    // Values are not normalised: ".." stays as written.
    expectConfiguration("[pkm]\nhook_directory=/../outside\n", {.hooks = "/../outside"}, false);
}

TEST(Configuration, FaultyFileIsIgnoredWhole)
{
    expectConfiguration("[pkm]\ndatabase_directory=/data/apps\nthis line is no entry\n", {}, true);
    // The INI parser rejects a duplicate key, so the first value, "/data/apps", is lost as well
    // and the default is expected.
    expectConfiguration("[pkm]\ndatabase_directory=/data/apps\ndatabase_directory=/other\n", {}, true);
}

TEST(Configuration, ExplicitFileIsReadAsGiven)
{
    ScratchRoot root;
    const fs::path file = root.write("elsewhere/pkm.conf", "[pkm]\ndatabase_directory=/db\n");
    const Core::Configuration configuration(file);
    EXPECT_EQ(configuration.pkmDatabaseDirectory(), root("/db"));
}
