/*
 * Tests an operation state that is stored as a small file in a base directory, where the file name
 * tells the operation and the text tells the step or the keep choice. Creating a state writes the
 * file, advance() replaces its letter, and releasing the last holder deletes it unless
 * keepFileOnRelease() was called. loadState() goes the other way and rebuilds a state from the
 * files it finds. The fixture reads and writes these files directly, so the stored text is checked
 * independently of the state object.
 */
#include "controller/State.h"

#include "foundation/tests/ExpectError.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

using namespace Core::PKM;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The base is only a path at first. The create functions make the directory themselves, but a test
// that calls write() or loads from existing files has to create it beforehand, because an ofstream
// makes no directories.
class StateFiles : public ::testing::Test {
protected:
    // A missing file reads as an empty string, just like an empty one, so tests that care about
    // presence ask fs::exists instead.
    std::string content(const std::string &name) const
    {
        std::ifstream in(base / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const std::string &name, const std::string &text) const { std::ofstream(base / name) << text; }

    TempDir dir;
    fs::path base = dir / "db" / "ru.example.notes";
};

} // namespace

TEST_F(StateFiles, InstallAndUpgradeGoThroughTheirLettersAndVanishWithTheLastHolder)
{
    struct Case {
        std::shared_ptr<State> (*create)(const fs::path &);
        std::string file;
        std::string letters;
        std::string exhausted;
    };
    const std::vector<Case> cases{
        {&createInstallState, ".install", "cpi", "Bad PKM install operation state"},
        {&createUpgradeState, ".upgrade", "cpiu", "Bad PKM upgrade operation state"},
    };
    for (const auto &c : cases) {
        auto state = c.create(base);
        std::string seen = content(c.file);
        // The status is the index of the letter in the file. For "cpi" creation writes "c", then
        // two advances give status 1 with "p" and status 2 with "i", so seen ends as "cpi".
        for (std::size_t step = 1; step < c.letters.size(); ++step) {
            state->advance();
            EXPECT_EQ(state->status(), static_cast<int>(step));
            seen += content(c.file);
        }
        EXPECT_EQ(seen, c.letters);
        expectError([&] { state->advance(); }, Common::ErrorCode::Internal, c.exhausted);
        EXPECT_EQ(content(c.file), c.letters.substr(c.letters.size() - 1)) << "a refused advance writes nothing";

        // Two holders share one state: dropping the first must leave the file, and dropping the
        // second must delete it.
        auto holder = state;
        state.reset();
        EXPECT_TRUE(fs::exists(base / c.file));
        holder.reset();
        EXPECT_FALSE(fs::exists(base / c.file));
    }
}

TEST_F(StateFiles, RemovalWritesItsKeepLetterAndNeverAdvances)
{
    for (const bool keep : {false, true}) {
        // The state is released at the end of each pass, which is why no ".remove" is left after
        // the loop.
        const auto state = createRemoveState(base, keep);
        EXPECT_EQ(content(".remove"), keep ? "k" : "");
        EXPECT_EQ(state->status(), 4);
        EXPECT_EQ(state->keepData(), keep);
        expectError([&] { state->advance(); }, Common::ErrorCode::Internal, "Bad PKM remove operation state");
    }
    EXPECT_FALSE(fs::exists(base / ".remove"));
}

TEST_F(StateFiles, AdvancingAfterTheFileWasDeletedFailsOnTheFileWhateverTheStatus)
{
    // The second case is finished: its file is checked before its status.
    for (const int advances : {0, 3}) {
        const auto state = createUpgradeState(base);
        for (int step = 0; step < advances; ++step)
            state->advance();
        fs::remove(base / ".upgrade");

        expectError([&] { state->advance(); }, Common::ErrorCode::Filesystem,
                    "Bad status file: " + (base / ".upgrade").string());
    }
}

TEST_F(StateFiles, ABaseDirectoryThatIsAFileIsRefused)
{
    // Only the parent is created, so that the base name is free to be taken by a regular file.
    fs::create_directories(base.parent_path());
    std::ofstream(base) << "not a directory";

    expectError([&] { createUpgradeState(base); }, Common::ErrorCode::Filesystem,
                "Could not create directory: " + base.string());
}

TEST_F(StateFiles, LoadingFindsTheInterruptedOperationByPrecedenceAndLetter)
{
    struct Expected {
        State::Operation operation;
        int status;
        bool keepData;
    };
    struct Case {
        std::map<std::string, std::string> files;
        std::optional<Expected> expected;
    };
    // An install or upgrade file wins over a removal file beside it. A letter gives its index in
    // that operation's own sequence, so "i" is 2 for both, while "u" is 3 for an upgrade and
    // unknown for an install. Surrounding whitespace is ignored, but two letters such as "pi"
    // match nothing. A removal loads with status 4 whatever its text here, and only exactly "k"
    // keeps data.
    const std::vector<Case> cases{
        {{{".install", "p"}, {".remove", ""}}, Expected{State::Operation::Install, 1, false}},
        {{{".upgrade", "i"}, {".remove", "k"}}, Expected{State::Operation::Upgrade, 2, false}},
        {{{".upgrade", "u"}}, Expected{State::Operation::Upgrade, 3, false}},
        {{{".install", "i\n"}}, Expected{State::Operation::Install, 2, false}},
        {{{".remove", ""}}, Expected{State::Operation::Remove, 4, false}},
        {{{".remove", "k"}}, Expected{State::Operation::Remove, 4, true}},
        {{{".remove", "kk"}}, Expected{State::Operation::Remove, 4, false}},
        // What a power cut made of a first letter that was not synced: taken back from its start.
        {{{".install", ""}, {".remove", ""}}, Expected{State::Operation::Install, 0, false}},
        {{{".upgrade", " \n"}}, Expected{State::Operation::Upgrade, 0, false}},
        {{{".install", "u"}}, std::nullopt},
        {{{".upgrade", "pi"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases) {
        // Start each case from an empty directory: files with unknown words, and a ".remove" that
        // lost to another operation, outlive their case.
        fs::remove_all(base);
        fs::create_directories(base);
        for (const auto &[name, text] : c.files)
            write(name, text);

        const auto state = loadState(base);

        // A fatal assertion is needed here, since the code below dereferences both the state and
        // the expectation.
        ASSERT_EQ(state != nullptr, c.expected.has_value()) << c.files.begin()->first;
        if (!state) {
            for (const auto &[name, text] : c.files)
                EXPECT_EQ(content(name), text) << "an unknown word stays";
            continue;
        }
        EXPECT_EQ(state->operation(), c.expected->operation);
        EXPECT_EQ(state->status(), c.expected->status);
        EXPECT_EQ(state->keepData(), c.expected->keepData);
    }
    EXPECT_EQ(loadState(dir / "missing"), nullptr);
}

TEST_F(StateFiles, ALoadedStateContinuesFromItsLetter)
{
    fs::create_directories(base);
    write(".upgrade", "i");

    const auto state = loadState(base);
    // "i" loads as status 2, so one advance must write "u" rather than start again from "c".
    state->advance();

    EXPECT_EQ(content(".upgrade"), "u");
}

TEST_F(StateFiles, AStateKeptOnReleaseLeavesItsFile)
{
    auto state = createUpgradeState(base);
    state->keepFileOnRelease();
    state.reset();

    // No advance was made, so the letter left behind is the one written at creation.
    EXPECT_EQ(content(".upgrade"), "c");
}

TEST_F(StateFiles, RetryMarkersRollAnUpgradeBackAndTurnEverythingElseIntoARemoval)
{
    fs::create_directories(base);
    writeRetryState(base, State::Operation::Upgrade);
    writeRetryState(base, State::Operation::Remove);
    writeRetryState(base, State::Operation::Install);

    // "p" is the upgrade letter of status 1, and an empty ".remove" is the form that loads as a
    // removal without kept data. An install retry writes no ".install".
    EXPECT_EQ(content(".upgrade"), "p");
    EXPECT_EQ(content(".remove"), "");
    EXPECT_FALSE(fs::exists(base / ".install"));
}
