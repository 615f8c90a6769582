/*
 * Checks the table that ties each error code to its reason, its D-Bus error name and its
 * description, in both directions, and the Common::Error exceptions that carry the codes. The rows
 * in kRows drive the main table test; the other tests cover names outside the table, the category
 * object and the way from an exception to its reason. Internal, code 2, is the fallback for
 * unknown names, and its reason also serves codes without a row and codes of another category.
 */
#include "foundation/Error.h"
#include "foundation/ErrorCodeHelper.h"

#include <gtest/gtest.h>

using Common::ErrorCode;
using Common::ErrorCodeHelper;

namespace {

// The reason is the bare name, to which the test adds the ru.zyl.PKM.Error. prefix. Reason and
// description are null together, for a code that has no texts of its own.
struct CodeRow {
    int code;
    const char *reason;
    const char *description;
};

// Every assigned code with its reason and description, then the fallbacks.
const CodeRow kRows[] = {
    {0, "None", "No error occurred"},
    {1, "Filesystem", "Filesystem error occurred"},
    {2, "Internal", "Internal error occurred"},
    {3, "FileNotFound", "The installation package path does not exist"},
    {5, "BadPackageID", "The package has an invalid ID"},
    {6, "BadPackageArchitecture", "The package architecture does not match the system architecture"},
    {8, "DowngradeAttempt", "Attempt to downgrade the package"},
    {10, "PackageNotExist", "The package does not exist"},
    {11, "CorruptedInstalledPackage", "Attempt to retrieve data about a corrupted package"},
    {13, "UnauthorizedAccess", "The process is not authorized to perform the action"},
    {14, "SystemPackageInstallationAttempt", "Attempt to install a package with system developer signature"},
    {15, "PackagesWithoutSourceNotAllowed", "Installation of packages without a source signature is not allowed"},
    {16, "SourceRejectedByAdministrator",
     "The administrator rejected the request to add a source to the trusted list"},
    {17, "UserNotAuthorizedToManageTrustedSources",
     "The current user has no rights to add a source to the trusted list"},
    {18, "MissingDeveloperSignature", "The package does not have a developer's signature"},
    {19, "DeveloperMismatch",
     "The developer of the already installed package does not match the developer of the package being installed"},
    {20, "DeveloperKeySuperseded", "The package is signed with a developer key that has been superseded"},
    {21, "DeveloperKeyBlacklisted", "The package is signed with a developer key that has been blacklisted"},
    {22, "IllegalDeveloperCertificate", "The package is signed with an illegal developer certificate"},
    {23, "IllegalSourceCertificate", "The package is signed with an illegal source certificate"},
    {24, "BadPackageVersion", "The package version has an incorrect value"},
    {25, "BadPackageContent", "The package did not pass content validation"},
    {26, "BadPackageFileFormat", "Failed to parse the package or read the required package data"},
    {27, "PackageHasDisallowedOrgname", "The package has a disallowed organization name"},
    {28, "FileConflict", "File conflict found when installing the package"},
    {29, "SamePackageIsInstalled", "Package with the same version is already installed"},
    {30, "InvalidArguments", "The passed arguments are not valid"},
    {31, "SourceNotAllowed", "Source not allowed by administrator"},
    {32, "PackageProfileConflict", "Package with this unique profile is already installed"},
    {33, "SignatureVerificationFailed", "Package signature verification failed"},
    {34, "DisallowedDeveloperSubgroup", "The package has a developer signature with a disallowed subgroup"},
    // Codes without a row keep their number but take Internal's name and description.
    {4, nullptr, nullptr},
    {7, nullptr, nullptr},
    {9, nullptr, nullptr},
    {12, nullptr, nullptr},
    {35, nullptr, nullptr},
    {99, nullptr, nullptr},
    {-1, nullptr, nullptr},
};

}  // namespace

TEST(ErrorCodeTable, EveryCodeHasItsNameReasonAndDescription)
{
    for (const auto &row : kRows) {
        // Puts the code into a failure message, since the rows share the checks below.
        SCOPED_TRACE(row.code);
        const std::string reason = row.reason ? row.reason : "Internal";
        const std::string description = row.description ? row.description : "Internal error occurred";
        const ErrorCodeHelper fromNumber(row.code);
        EXPECT_EQ(fromNumber.errorCode(), row.code);
        EXPECT_EQ(fromNumber.errorCodeAsDBusErrorString(), "ru.zyl.PKM.Error." + reason);
        EXPECT_EQ(fromNumber.errorCodeAsString(), reason);
        EXPECT_EQ(Common::ErrorCodeCategroty().message(row.code), description);
        // Only codes with their own reason survive the way back: code 4 is written as
        // ru.zyl.PKM.Error.Internal, which reads back as 2.
        if (row.reason) {
            EXPECT_EQ(ErrorCodeHelper("ru.zyl.PKM.Error." + reason).errorCode(), row.code);
        }
    }
}

TEST(ErrorCodeTable, NamesOutsideTheTableGiveInternal)
{
    // A name counts only with the exact prefix, the exact case and a known reason. Here, in turn,
    // the prefix is missing, the case is wrong, the name is empty, another prefix stands in its
    // place, and the reason is left out.
    for (const char *name : {"DowngradeAttempt", "ru.zyl.pkm.error.downgradeattempt", "",
                             "ru.zyl.PKM.TrustedSources.Error.DowngradeAttempt", "ru.zyl.PKM.Error."}) {
        SCOPED_TRACE(name);
        // An unknown name gives Internal's number and raises no error.
        EXPECT_EQ(ErrorCodeHelper(std::string(name)).errorCode(), 2);
    }
}

TEST(ErrorCodeTable, CategoryHasItsName)
{
    EXPECT_STREQ(Common::ErrorCodeCategroty().name(), "Common::ErrorCategory");
    // Error categories compare by address, so a code from make_error_code equals one built with
    // ErrorCodeCategroty() only if both use the same object.
    EXPECT_EQ(&Common::make_error_code(ErrorCode::None).category(), &Common::ErrorCodeCategroty());
}

TEST(Error, CarriesCodeAndUnchangedMessage)
{
    const Common::Error error(Common::make_error_code(ErrorCode::FileNotFound), "x");
    // std::system_error would add the code's description to the text; here what() has to return
    // the message alone.
    EXPECT_STREQ(error.what(), "x");
    EXPECT_EQ(error.code().value(), 3);
    EXPECT_EQ(error.code().message(), "The installation package path does not exist");
    EXPECT_EQ(Core::PKM::errorReasonOf(error), "FileNotFound");
}

TEST(Error, ReasonOfACodeWithoutRowIsInternal)
{
    // The code is built from its bare number because 4 has no row, and the empty message shows
    // that the reason comes from the code alone.
    EXPECT_EQ(Core::PKM::errorReasonOf(Common::Error(std::error_code(4, Common::ErrorCodeCategroty()), "")),
              "Internal");
    EXPECT_EQ(Core::PKM::errorReasonOf(Common::Error(Common::make_error_code(ErrorCode::FileConflict), "")),
              "FileConflict");
}

TEST(Error, ReasonOfAnotherCategorysCodeIsInternal)
{
    // In this table 8 is DowngradeAttempt, so getting Internal shows that the category is looked
    // at as well as the number.
    EXPECT_EQ(Core::PKM::errorReasonOf(Common::Error(std::error_code(8, std::generic_category()), "")), "Internal");
}
