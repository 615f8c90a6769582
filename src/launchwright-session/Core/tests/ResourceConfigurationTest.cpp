/*
 * Writes state files into a user's and a system's data folder and checks the delays and backend
 * settings that ResourceConfiguration merges from them, along with the empty result when there are
 * no folders.
 */
#include "Core/ResourceConfiguration.h"
#include "MessageLog.h"
#include "QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using Core::ResourceConfiguration;

namespace {

class ResourceConfigurationTest : public ::testing::Test {
protected:
    /// A state file in the user's ("home") or the system's ("system") data folder of this program.
    void write(const std::string &where, const std::string &name, const std::string &content)
    {
        data.write(where + "/" + QCoreApplication::applicationName().toStdString() + "/states/" + name, content);
    }

    // Declared first because both variables below are set to paths inside it.
    TestSupport::TempDir data;
    TestSupport::ScopedEnv home{"XDG_DATA_HOME", (data.path() / "home").string()};
    TestSupport::ScopedEnv dirs{"XDG_DATA_DIRS", (data.path() / "system").string()};
};

} // namespace

TEST_F(ResourceConfigurationTest, ReadsDelaysAndBackendSettingsWithTheSystemFileWinning)
{
    // For "active" the system file is read later: its 1024 replaces 512, the memory limit of 1
    // stays, and the delay of 100 falls back to 0. Both spellings of the section name count.
    write("home", "active.config",
          "ApplyWithDelay=100\n[Backend settings]\ncgroup1.cpu.shares=512\ncgroup1.memory.soft_limit=1\n");
    write("system", "active.config", "[Backend%20settings]\ncgroup1.cpu.shares=1024\n");
    write("system", "background.config", "ApplyWithDelay=500\n");
    // A delay that is no number reads as 0. "cpu" names no backend and is dropped with a warning,
    // while the freezer entry is kept.
    write("system", "hidden.config", "ApplyWithDelay=x\n[Backend%20settings]\ncpu=1\ncgroup1.freezer.state=FROZEN\n");
    write("system", "notes.txt", "[Backend%20settings]\ncgroup1.cpu.shares=1\n");

    // Set up before the configuration, which warns while it reads.
    MessageLog log;
    const ResourceConfiguration configuration;
    // "background" has a delay but no settings and is not listed; notes.txt lacks the .config
    // suffix.
    EXPECT_EQ(configuration.states(), (QStringList{"active", "hidden"}));
    // The later file's delay replaces the earlier one, also with none.
    EXPECT_EQ(configuration.applyDelay("active"), 0);
    EXPECT_EQ(configuration.applyDelay("background"), 500);
    EXPECT_EQ(configuration.applyDelay("hidden"), 0);
    EXPECT_EQ(configuration.applyDelay("unknown"), 0);
    const auto active = configuration.backendSettings("active", "cgroup1");
    EXPECT_EQ(active.value("cpu.shares").toString(), "1024");
    EXPECT_EQ(active.value("memory.soft_limit").toString(), "1");
    EXPECT_TRUE(configuration.backendSettings("active", "other").isEmpty());
    EXPECT_EQ(configuration.backendSettings("hidden", "cgroup1").keys(), QStringList{"freezer.state"});
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid key in state file: \"cpu\"")));
}

TEST_F(ResourceConfigurationTest, NoStateFoldersGiveNothing)
{
    const ResourceConfiguration configuration;
    EXPECT_TRUE(configuration.states().isEmpty());
    EXPECT_TRUE(configuration.backendSettings("active", "cgroup1").isEmpty());
}
