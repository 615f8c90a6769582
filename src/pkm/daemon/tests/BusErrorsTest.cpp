/*
 * Checks the three functions that turn a Common::Error into the error sent over D-Bus, one table
 * of cases for each interface. Every test passes its converter to expectConversions, which
 * compares the name and the message of each result. The cases mix error categories on purpose: the
 * same number means different things in each, so a converter must look at the category before the
 * number.
 */
#include "BusErrors.h"

#include "trustedsources/ErrorCode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Converter = sdbus::Error (*)(const Common::Error &);

struct Case {
    Common::Error error;
    std::string name;
    std::string message;
};

// The cast accepts plain numbers such as -1 or 99. The default text differs from the fixed
// messages, so a converter that passes the error's own text on where a fixed one is due fails the
// comparison.
Common::Error packageManagerError(int code, const std::string &text = "detailed text")
{
    return Common::Error(Common::make_error_code(static_cast<Common::ErrorCode>(code)), text);
}

Common::Error trustedSourcesError(int code, const std::string &text = "detailed text")
{
    return Common::Error(Core::TrustedSources::make_error_code(static_cast<Core::TrustedSources::ErrorCode>(code)),
                         text);
}

void expectConversions(Converter convert, const std::vector<Case> &cases)
{
    // The checks do not stop at a mismatch, so one run shows each failing case, told apart by its
    // code and text.
    for (const auto &[error, name, message] : cases) {
        const sdbus::Error converted = convert(error);
        EXPECT_EQ(converted.getName(), name) << error.code() << " " << error.what();
        EXPECT_EQ(converted.getMessage(), message) << error.code() << " " << error.what();
    }
}

} // namespace

TEST(BusErrors, PackageManagerRepliesCarryTheNameAndFixedMessageOfTheCode)
{
    // The error's own text is dropped here: code 8 with "detailed text" gives "Attempt to
    // downgrade the package". An error of a foreign category becomes Internal but keeps the
    // message of its code, so "x" turns into "No such file or directory".
    expectConversions(
        &Daemon::toSdbusError,
        {
            {packageManagerError(13), "ru.zyl.PKM.Error.UnauthorizedAccess",
             "The process is not authorized to perform the action"},
            {packageManagerError(8), "ru.zyl.PKM.Error.DowngradeAttempt", "Attempt to downgrade the package"},
            {packageManagerError(34), "ru.zyl.PKM.Error.DisallowedDeveloperSubgroup",
             "The package has a developer signature with a disallowed subgroup"},
            {packageManagerError(4), "ru.zyl.PKM.Error.Internal", "Internal error occurred"},
            {packageManagerError(-1), "ru.zyl.PKM.Error.Internal", "Internal error occurred"},
            // Foreign categories: number 1 would read "Filesystem" in the package manager's table.
            {trustedSourcesError(1), "ru.zyl.PKM.Error.Internal", "The source does not exist"},
            {Common::Error(std::make_error_code(std::errc::no_such_file_or_directory), "x"),
             "ru.zyl.PKM.Error.Internal", "No such file or directory"},
        });
}

TEST(BusErrors, BookmarksRepliesCarryTheReasonOfTheCodeAndTheErrorsOwnText)
{
    // This converter keeps the error's own text, even when it is empty or the name falls back to
    // Internal.
    expectConversions(
        &Daemon::toBookmarksSdbusError,
        {
            {packageManagerError(8, "the text"), "ru.zyl.PKM.Bookmarks.Error.DowngradeAttempt", "the text"},
            {packageManagerError(28, "Attempt to overwrite an existing bookmark: /h/b.desktop"),
             "ru.zyl.PKM.Bookmarks.Error.FileConflict", "Attempt to overwrite an existing bookmark: /h/b.desktop"},
            {packageManagerError(30, ""), "ru.zyl.PKM.Bookmarks.Error.InvalidArguments", ""},
            {packageManagerError(99, "odd"), "ru.zyl.PKM.Bookmarks.Error.Internal", "odd"},
            // Number 6 would read "BadPackageArchitecture" in the package manager's table.
            {trustedSourcesError(6, "no"), "ru.zyl.PKM.Bookmarks.Error.Internal", "no"},
        });
}

TEST(BusErrors, TrustedSourcesRepliesCarryTheNameAndFixedMessageOfTheTrustedSourcesCode)
{
    // A foreign category gets the fixed internal message here, unlike in the package manager's
    // converter, which keeps the message of the foreign code.
    expectConversions(
        &Daemon::toTrustedSourcesSdbusError,
        {
            {trustedSourcesError(1), "ru.zyl.PKM.TrustedSources.Error.SourceNotFound", "The source does not exist"},
            {trustedSourcesError(4), "ru.zyl.PKM.TrustedSources.Error.SourceRejectedByAdministrator",
             "The administrator declined the request to add a source to the trusted list"},
            {trustedSourcesError(9), "ru.zyl.PKM.TrustedSources.Error.Internal", "Internal error occurred"},
            // Number 2 would read "UnauthorizedAccess" in the trusted-sources table.
            {packageManagerError(2), "ru.zyl.PKM.TrustedSources.Error.Internal", "Internal error occurred"},
        });
}
