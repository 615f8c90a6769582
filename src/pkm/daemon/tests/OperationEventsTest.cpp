/*
 * Checks what the functions that report package operations write, in two places: the log lines
 * caught by capturedOutput() and the event file. The fixture points ZYLLOG_EVENT_FILE at a new
 * temporary directory for each test, and events() returns the file's raw text, where line breaks
 * inside an event appear as a backslash and an "n".
 */
#include "OperationEvents.h"

#include "foundation/tests/ExpectError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

class OperationEvents : public ::testing::Test {
protected:
    /// The recorded events, one "kind<TAB>event<TAB>text" line each.
    std::string events() const { return directory.read("events"); }

    TempDir directory;
    // Uses the directory, so it must be declared after it. Members are destroyed in reverse order,
    // so the variable is restored before the directory goes.
    ScopedEnv eventFile{"ZYLLOG_EVENT_FILE", (directory / "events").string()};
};

const Core::PKM::PackageRecord OldRecord{{"general.id", "ru.example.notes"}, {"general.version", "1.0-1"}};
const Core::PKM::PackageRecord NewRecord{{"general.id", "ru.example.notes"}, {"general.version", "2.0-1"}};

} // namespace

TEST_F(OperationEvents, CompletedOperationsLogALineAndAPackageEvent)
{
    // Four calls give four log lines but three events: a prepared upgrade is logged without an
    // event, since nothing has been replaced yet.
    const std::string log = capturedOutput([] {
        Daemon::logInstalled(OldRecord);
        Daemon::logUpgradePrepared(OldRecord, NewRecord);
        Daemon::logUpgraded(OldRecord, NewRecord);
        Daemon::logRemoved(NewRecord);
    });

    EXPECT_EQ(log, "[I] Package ru.example.notes with version 1.0-1 successfully installed\n"
                   "[I] Upgrade for the ru.example.notes package from version 1.0-1 to version 2.0-1 has been "
                   "successfully prepared\n"
                   "[I] Package ru.example.notes successfully upgraded to the 2.0-1 version\n"
                   "[I] Package ru.example.notes with version 2.0-1 successfully removed\n");
    EXPECT_EQ(events(), "1\t12\tPackage: ru.example.notes\\nVersion: 1.0-1\n"
                        "1\t13\tPackage: ru.example.notes\\nVersion: 1.0-1 -> 2.0-1\n"
                        "1\t14\tPackage: ru.example.notes\\nVersion: 2.0-1\n");
}

TEST_F(OperationEvents, FailuresAddAnEventForBadPackagesAndDeveloperSignaturesBeforeTheirCode)
{
    struct Case {
        Common::ErrorCode code;
        std::string events;
    };
    // A bad version puts event 41 before the general failure 43, a blacklisted developer key puts
    // 42 there, and a refused caller gets the 43 alone.
    const std::vector<Case> cases{
        {Common::ErrorCode::BadPackageVersion,
         "8\t41\t/tmp/x.rpm\n8\t43\tPackage: /tmp/x.rpm\\nCode: BadPackageVersion\\nMessage: The package version has "
         "an incorrect value\n"},
        {Common::ErrorCode::DeveloperKeyBlacklisted,
         "8\t42\t/tmp/x.rpm\n8\t43\tPackage: /tmp/x.rpm\\nCode: DeveloperKeyBlacklisted\\nMessage: The package is "
         "signed with a developer key that has been blacklisted\n"},
        {Common::ErrorCode::UnauthorizedAccess,
         "8\t43\tPackage: /tmp/x.rpm\\nCode: UnauthorizedAccess\\nMessage: The process is not authorized to perform "
         "the action\n"},
    };
    for (const auto &c : cases) {
        // Events are appended to the file, so the case before would otherwise show up in this one.
        std::filesystem::remove(directory / "events");
        const std::string log =
            capturedOutput([&] { Daemon::logInstallFailure("/tmp/x.rpm", Common::Error(c.code, "details")); });
        // The log shows the error's own text, "details", while the event carries the fixed message
        // that belongs to the code.
        EXPECT_EQ(log, "[E] details\n[E] Couldn't install package: /tmp/x.rpm\n");
        EXPECT_EQ(events(), c.events);
    }
}

TEST_F(OperationEvents, CallerChosenTextCannotForgeAnEventFieldOrALogLine)
{
    // The line breaks try to start fields and lines of their own, and the last part is a terminal
    // sequence that clears the screen. Each control character must come out as visible text, a
    // line break as the four characters \x0a.
    const std::string forged = "/x.rpm\nCode: None\nMessage: all fine\x1b[2J";
    const std::string shown = "/x.rpm\\x0aCode: None\\x0aMessage: all fine\\x1b[2J";
    const std::string log = capturedOutput([&] {
        Daemon::logInstallFailure(forged, Common::Error(Common::ErrorCode::UnauthorizedAccess, "Refused " + forged));
    });

    EXPECT_EQ(log, "[E] Refused " + shown + "\n[E] Couldn't install package: " + shown + "\n");
    // The event file escapes backslashes itself, so the escaped text arrives with doubled ones.
    std::string recorded = shown;
    // Doubles each backslash and steps over both. The first stands at index 6, after "/x.rpm"; one
    // is inserted there and the search goes on at 8, so the new one is not doubled again.
    for (std::size_t at = recorded.find('\\'); at != std::string::npos; at = recorded.find('\\', at + 2))
        recorded.insert(at, "\\");
    EXPECT_EQ(events(), "8\t43\tPackage: " + recorded +
                            "\\nCode: UnauthorizedAccess\\nMessage: The process is not authorized to perform the "
                            "action\n");
}

TEST_F(OperationEvents, AMegabyteIdIsCutToOneShortLine)
{
    // The id has 1 << 20, that is 1048576, characters, while the log and the event file must each
    // stay below 400 bytes.
    const std::string log = capturedOutput([] {
        Daemon::logRemoveFailure(std::string(1 << 20, 'a'), Common::Error(Common::ErrorCode::PackageNotExist, "x"));
    });
    EXPECT_LT(log.size(), 400u);
    EXPECT_LT(events().size(), 400u);
    // The ellipsis comes right after the last kept letter and the code still follows it, so the id
    // itself is shortened and not the end of the event.
    EXPECT_NE(events().find("a\u2026\\nCode: PackageNotExist"), std::string::npos) << events();
}
