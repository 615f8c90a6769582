/*
 * Checks that a package's identity and a flat record of "section.key" values are written to an
 * INI-style talvor.pkg file and read back into the same kind of record. The cases cover the exact
 * text, values that do not survive the trip, and the errors of both directions. Several compare
 * the file text as well as the record, because a matching pair of mistakes in writer and reader
 * would otherwise go unnoticed.
 */
#include "database/PackageInfoFile.h"
#include "foundation/tests/ExpectError.h"
#include "package/Parameters.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::ExtractedPackage;
using Core::PKM::PackageRecord;
using Core::PKM::readPackageInfoFile;
using Core::PKM::writePackageInfoFile;
using TestSupport::expectError;
using TestSupport::TempDir;

namespace {

// Only the id, version and the two optional names matter to the writer here; the directory is
// never created.
ExtractedPackage staged(std::optional<std::string> orgName = "ru.example", std::optional<std::string> appName = "app")
{
    return {"/tmp/unused", "ru.example.app", "1.2-3", std::move(orgName), std::move(appName)};
}

// The part before the dot names the section and the rest the key, so "prev_key_ids.0" ends up as
// "0=" under [prev_key_ids].
const PackageRecord kControllerRecord = {
    {"certificate.id", "0A:1B"},   {"certificate.subgroup", "regular"}, {"metadata.webpwa", "true"},
    {"prev_key_ids.0", "old-key"}, {"prev_key_ids.1", "older-key"},
};

} // namespace

TEST(PackageInfoFile, RecordRoundTripsThroughTheIniFile)
{
    TempDir dir;
    const fs::path file = dir / "talvor.pkg";
    writePackageInfoFile(file, staged(), kControllerRecord);

    EXPECT_EQ(dir.read("talvor.pkg"), "[general]\nid=ru.example.app\nversion=1.2-3\norgname=ru.example\nappname=app\n"
                                      "[certificate]\nid=0A:1B\nsubgroup=regular\n"
                                      "[metadata]\nwebpwa=true\n"
                                      "[prev_key_ids]\n0=old-key\n1=older-key\n");
    PackageRecord expected = kControllerRecord;
    // The reader returns the package's own fields under "general." next to the record's keys, so
    // the result is larger than the record that was passed in.
    expected.insert({{"general.id", "ru.example.app"},
                     {"general.version", "1.2-3"},
                     {"general.orgname", "ru.example"},
                     {"general.appname", "app"}});
    EXPECT_EQ(readPackageInfoFile(file), expected);
}

TEST(PackageInfoFile, WriterEdgeCases)
{
    const struct {
        const char *name;
        std::optional<std::string> orgName, appName;
        // Added to the two certificate keys for this case.
        PackageRecord extra;
        std::string fileText;
        // Only what differs from the common expectation. It is empty where the extra value is
        // written but dropped on reading.
        PackageRecord readBack;
    } cases[] = {
        {"an empty value is written but not read back",
         "org",
         "app",
         {{"metadata.note", ""}},
         "[general]\nid=ru.example.app\nversion=1.2-3\norgname=org\nappname=app\n[certificate]\nid=0A:1B\n"
         "subgroup=regular\n[metadata]\nnote=\n",
         {}},
        {"a key outside any section comes first and is not read back",
         "org",
         "app",
         {{"loose", "x"}},
         "loose=x\n[general]\nid=ru.example.app\nversion=1.2-3\norgname=org\nappname=app\n[certificate]\n"
         "id=0A:1B\nsubgroup=regular\n",
         {}},
        {"an organisation without an application name writes neither",
         "org",
         std::nullopt,
         {},
         "[general]\nid=ru.example.app\nversion=1.2-3\n[certificate]\nid=0A:1B\nsubgroup=regular\n",
         {}},
        {"a record value replaces the package's own in place",
         std::nullopt,
         std::nullopt,
         {{"general.version", "9.9-9"}},
         "[general]\nid=ru.example.app\nversion=9.9-9\n[certificate]\nid=0A:1B\nsubgroup=regular\n",
         {{"general.version", "9.9-9"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PackageRecord record = {{"certificate.id", "0A:1B"}, {"certificate.subgroup", "regular"}};
        record.insert(c.extra.begin(), c.extra.end());
        writePackageInfoFile(dir / "talvor.pkg", staged(c.orgName, c.appName), record);
        EXPECT_EQ(dir.read("talvor.pkg"), c.fileText);

        // What each case must read back whatever the extras are; a value in readBack then
        // overrides it, as with version 9.9-9 in place of 1.2-3.
        PackageRecord expected = {{"general.id", "ru.example.app"},
                                  {"general.version", "1.2-3"},
                                  {"certificate.id", "0A:1B"},
                                  {"certificate.subgroup", "regular"}};
        // The names are written as a pair or not at all, so one without the other must not appear.
        if (c.orgName && c.appName)
            expected.insert({{"general.orgname", *c.orgName}, {"general.appname", *c.appName}});
        for (const auto &[key, value] : c.readBack)
            expected[key] = value;
        EXPECT_EQ(readPackageInfoFile(dir / "talvor.pkg"), expected);
    }
}

TEST(PackageInfoFile, WriteFailures)
{
    TempDir dir;
    PackageRecord tooDeep = kControllerRecord;
    // Two dots do not fit the section and key scheme. The write must fail as a whole and leave no
    // partial file.
    tooDeep["metadata.web.pwa"] = "true";
    expectError([&] { writePackageInfoFile(dir / "talvor.pkg", staged(), tooDeep); }, ErrorCode::Filesystem,
                "Couldn't create talvor.pkg file: " + (dir / "talvor.pkg").string());
    EXPECT_FALSE(fs::exists(dir / "talvor.pkg"));

    // The writer does not create missing parent directories.
    expectError([&] { writePackageInfoFile(dir / "missing/talvor.pkg", staged(), kControllerRecord); },
                ErrorCode::Filesystem, "Couldn't create talvor.pkg file: " + (dir / "missing/talvor.pkg").string());
}

TEST(PackageInfoFile, ReadFailures)
{
    // Holds just the four required keys, so the text appended to it in a case is the sole cause of
    // the failure.
    const std::string complete = "[general]\nid=a\nversion=1\n[certificate]\nid=k\nsubgroup=regular\n";
    const struct {
        const char *name;
        // No value means that no file is created, which differs from an empty one.
        std::optional<std::string> text;
        std::string message;
    } cases[] = {
        {"missing file", std::nullopt, "Couldn't find talvor.pkg file: "},
        {"duplicate section", complete + "[general]\nid=b\n", "Couldn't parse talvor.pkg file: "},
        {"same key twice in a section", "[general]\nid=a\nid=b\n", "Couldn't parse talvor.pkg file: "},
        {"syntax error", complete + "no equals sign\n", "Couldn't parse talvor.pkg file: "},
        {"first missing key is named", "[general]\nid=a\n[certificate]\nsubgroup=regular\n",
         "The talvor.pkg file doesn't contains required key: general.version"},
        {"empty value counts as missing", "[general]\nid=a\nversion=1\n[certificate]\nid=\nsubgroup=regular\n",
         "The talvor.pkg file doesn't contains required key: certificate.id"},
        {"keys outside sections do not count", "id=a\nversion=1\n[certificate]\nid=k\nsubgroup=regular\n",
         "The talvor.pkg file doesn't contains required key: general.id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.text)
            dir.write("talvor.pkg", *c.text);
        const fs::path file = dir / "talvor.pkg";
        // Messages about the file as a whole end in ": " and are followed by its path. Those about
        // a missing key name the key instead and are compared as they stand.
        const bool namesFile = c.message.ends_with(": ");
        const std::string log = expectError([&] { readPackageInfoFile(file); }, ErrorCode::Internal,
                                            namesFile ? c.message + file.string() : c.message);
        // The reader reports failure through the exception alone and logs nothing, which leaves
        // any logging to its caller.
        EXPECT_EQ(log, "");
    }
}

TEST(PackageInfoFile, ExtraDataThatOperationsAcceptReadsBackUnchanged)
{
    // Characters that could be taken for INI syntax: an equals sign, brackets and comment signs
    // inside values, keys and section names, as well as spaces, a tab and a non-ASCII letter.
    const PackageRecord unusual = {
        {"metadata.value", "a=b [c] ;d #e"},
        {"s p a c e.k e y", "v"},
        {"sec[.key]", "ü\tnicode"},
        {"x.a;b#c", "1"},
    };
    // Passing the data through Parameters ties the two sides together: whatever is accepted there
    // has to survive the file. If more characters are admitted, they belong in the table above.
    const PackageRecord extra = Core::PKM::Parameters().withExtraDatabaseData(unusual).extraDatabaseData();
    PackageRecord record = kControllerRecord;
    record.insert(extra.begin(), extra.end());

    TempDir dir;
    writePackageInfoFile(dir / "talvor.pkg", staged(), record);
    const PackageRecord readBack = readPackageInfoFile(dir / "talvor.pkg");
    for (const auto &[key, value] : unusual) {
        ASSERT_TRUE(readBack.contains(key)) << key;
        EXPECT_EQ(readBack.at(key), value);
    }
}
