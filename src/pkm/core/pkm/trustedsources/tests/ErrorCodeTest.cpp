/*
 * Pins down the trusted-sources error codes as other programs see them: number, D-Bus error name,
 * short name and message. A table of cases is run through the error category and through
 * ErrorCodeHelper in both directions, from number to name and from name to number. Further tests
 * cover numbers and names outside the table, and what a Common::Error keeps of the code and text
 * it was raised with.
 */
#include "trustedsources/ErrorCode.h"
#include "foundation/Error.h"
#include "trustedsources/ErrorCodeHelper.h"

#include <gtest/gtest.h>

using Core::TrustedSources::ErrorCode;
using Core::TrustedSources::ErrorCodeHelper;

TEST(TrustedSourcesErrorCode, EveryCodeHasItsNameAndMessageBothWays)
{
    struct Case {
        ErrorCode code;
        // The numbers are written out instead of being cast from the enum, so that reordering the
        // enumerators fails the test.
        int number;
        const char *reason;
        const char *message;
    } cases[] = {
        {ErrorCode::Internal, 0, "Internal", "Internal error occurred"},
        {ErrorCode::SourceNotFound, 1, "SourceNotFound", "The source does not exist"},
        {ErrorCode::UnauthorizedAccess, 2, "UnauthorizedAccess", "The process is not authorized to perform the action"},
        {ErrorCode::PackagesWithoutSourceNotAllowed, 3, "PackagesWithoutSourceNotAllowed",
         "Installation of packages without a source signature is not allowed"},
        {ErrorCode::SourceRejectedByAdministrator, 4, "SourceRejectedByAdministrator",
         "The administrator declined the request to add a source to the trusted list"},
        {ErrorCode::UserNotAuthorizedToManageTrustedSources, 5, "UserNotAuthorizedToManageTrustedSources",
         "The current user has no rights to add a source to the trusted list"},
        {ErrorCode::SourceNotAllowed, 6, "SourceNotAllowed", "Source not allowed by administrator"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        // The D-Bus name is the fixed prefix plus the reason, for example
        // ru.zyl.PKM.TrustedSources.Error.SourceNotFound for number 1.
        const std::string dbusName = std::string("ru.zyl.PKM.TrustedSources.Error.") + c.reason;
        const std::error_code code = make_error_code(c.code);
        EXPECT_EQ(code.value(), c.number);
        EXPECT_STREQ(code.category().name(), "Core::TrustedSources::ErrorCategory");
        EXPECT_EQ(code.message(), c.message);

        const ErrorCodeHelper fromCode(c.number);
        EXPECT_EQ(fromCode.errorCode(), c.number);
        EXPECT_EQ(fromCode.errorCodeAsDBusErrorString(), dbusName);
        EXPECT_EQ(fromCode.errorCodeAsString(), c.reason);
        EXPECT_EQ(ErrorCodeHelper(dbusName).errorCode(), c.number);
    }
}

TEST(TrustedSourcesErrorCode, UnknownCodesAndNamesFallBackToInternal)
{
    // 7 is the first number after the last code, 6. The helper keeps an unknown number as it is,
    // so only its names and the category's message fall back to Internal.
    for (int number : {7, -1, 9}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(Core::TrustedSources::ErrorCodeCategory().message(number), "Internal error occurred");
        const ErrorCodeHelper helper(number);
        EXPECT_EQ(helper.errorCode(), number);
        EXPECT_EQ(helper.errorCodeAsDBusErrorString(), "ru.zyl.PKM.TrustedSources.Error.Internal");
        EXPECT_EQ(helper.errorCodeAsString(), "Internal");
    }
    // Near misses of a valid name: a trailing space, a missing TrustedSources part, a foreign
    // error, the bare reason, a prefix in lower case and an empty name. The match must be exact
    // and must include case, otherwise one of them would give 6 instead of 0.
    for (const char *name : {"ru.zyl.PKM.TrustedSources.Error.SourceNotAllowed ", "ru.zyl.PKM.Error.SourceNotAllowed",
                             "org.freedesktop.DBus.Error.ServiceUnknown", "SourceNotAllowed",
                             "ru.zyl.pkm.trustedsources.error.SourceNotAllowed", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorCodeHelper(std::string(name)).errorCode(), 0);
    }
}

TEST(TrustedSourcesErrorCode, ErrorCarriesTheRaisingSitesMessageAndTheCategory)
{
    const Common::Error error(make_error_code(ErrorCode::SourceNotFound), "Source doesn't exist (keyid=AB)");
    // The text given at the raising site replaces the category's "The source does not exist"; it
    // is not appended to it.
    EXPECT_STREQ(error.what(), "Source doesn't exist (keyid=AB)");
    EXPECT_EQ(error.code(), ErrorCode::SourceNotFound);
    EXPECT_NE(error.code(), Common::make_error_code(Common::ErrorCode::Filesystem));
}
