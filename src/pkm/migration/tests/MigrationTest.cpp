/*
 * Checks how runMigrations works through a list of steps: an empty stamp file marks a step as
 * completed, a stamped step is skipped, and a step that throws is logged without keeping the later
 * ones from running. RecordedSteps builds three steps that note their names in one shared list, so
 * a test can compare what ran with the log and the stamps on disk.
 */
#include "Migration.h"

#include "configuration/Configuration.h"

#include "support/ScratchRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Core::PKM::Migration;

namespace {

/// Steps that record their runs; the one named in `failing` throws.
class RecordedSteps {
public:
    RecordedSteps(const fs::path &stampDirectory, const std::string &failing = {})
    {
        for (const char *name : {"first", "second", "third"}) {
            // Each step captures this object to write into m_runs, so the object must stay in
            // place while its steps can run.
            m_steps.push_back({name, stampDirectory / (std::string(".") + name), [this, name, failing](const auto &) {
                                   m_runs.push_back(name);
                                   if (name == failing)
                                       throw std::runtime_error(std::string(name) + " went wrong");
                               }});
        }
    }

    /// What running the steps once logged.
    std::string run()
    {
        const Core::Configuration configuration("/nonexistent/pkm.conf");
        testing::internal::CaptureStdout();
        Core::PKM::runMigrations(m_steps, configuration);
        return testing::internal::GetCapturedStdout();
    }

    // Empties the list as well, so a second call returns just the runs made in between.
    std::vector<std::string> takeRuns() { return std::exchange(m_runs, {}); }

private:
    std::vector<Migration> m_steps;
    std::vector<std::string> m_runs;
};

} // namespace

class MigrationRun : public ::testing::Test {
protected:
    fs::path stamp(const std::string &name) const { return stamps / ("." + name); }

    TestSupport::ScratchRoot root;
    fs::path stamps = root("/var/lib/pkm");
};

TEST_F(MigrationRun, RunsEachStepUntilItOnceCompletes)
{
    fs::create_directories(stamps);
    RecordedSteps steps(stamps, "second");

    const std::string firstLog = steps.run();

    EXPECT_EQ(steps.takeRuns(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(firstLog, "[E] second went wrong\n[E] Couldn't complete migration: second\n");
    EXPECT_TRUE(fs::exists(stamp("first")));
    EXPECT_FALSE(fs::exists(stamp("second")));
    EXPECT_TRUE(fs::exists(stamp("third")));
    EXPECT_EQ(fs::file_size(stamp("first")), 0u);

    // A new object over the same directory shares nothing with the first but the stamps, so these
    // alone decide that just "second" runs.
    RecordedSteps repaired(stamps);
    const std::string secondLog = repaired.run();

    EXPECT_EQ(repaired.takeRuns(), std::vector<std::string>{"second"});
    EXPECT_EQ(secondLog, "[I] Migration 'first' already completed, skipping.\n"
                         "[I] Migration 'third' already completed, skipping.\n");
    EXPECT_TRUE(fs::exists(stamp("second")));
}

TEST_F(MigrationRun, ReportsAStampItCannotCreateAndRunsTheStepAgainNextTime)
{
    RecordedSteps steps(stamps); // the state directory does not exist

    const std::string log = steps.run();

    EXPECT_EQ(log, "[W] Couldn't create migration stamp for 'first': No such file or directory\n"
                   "[W] Couldn't create migration stamp for 'second': No such file or directory\n"
                   "[W] Couldn't create migration stamp for 'third': No such file or directory\n");
    // Without stamps the steps run in full again, and as takeRuns was not called in between, the
    // list holds 3 + 3 = 6 names.
    steps.run();
    EXPECT_EQ(steps.takeRuns().size(), 6u);
}
