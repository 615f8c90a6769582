/*
 * Runs the reader over the desktop files installed on the machine and requires it to accept each
 * one that desktop-file-validate accepts. What is covered depends on the machine: with no files
 * the test is skipped, and without the program only the reading itself is exercised.
 */
#include "appcard/ManifestEntry.h"

#include "support/Process.h"
#include "support/SystemDesktopFiles.h"

#include <filesystem>
#include <gtest/gtest.h>

using AppCard::ManifestEntry;

namespace {

// Reads everything the reader offers, so that a fault anywhere in it shows on real files.
void readAll(const ManifestEntry &entry)
{
    // Whatever the listings name must also be found by the lookups. A failed ASSERT leaves only
    // this function; the loop in the test goes on with the next file.
    for (const auto &group : entry.groups()) {
        ASSERT_TRUE(entry.containsGroup(group));
        for (const auto &key : entry.groupKeys(group)) {
            ASSERT_TRUE(entry.contains(group, key));
            entry.value(group, key);
            entry.stringVectorValue(group, key);
        }
    }
    entry.nameUnlocalized();
    entry.icon();
    entry.type();
    entry.exec();
    entry.appOrgname();
    entry.appName();
    entry.appPermissions();
}

TEST(SystemDesktopFiles, ParseAndAgreeWithDesktopFileValidate)
{
    const auto files = TestSupport::systemDesktopFiles();
    if (files.empty())
        GTEST_SKIP() << "no *.desktop files in /usr/share/applications on this machine";
    const bool checkValidator = TestSupport::Process::run({"desktop-file-validate", "--help"}).exitCode == 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        const auto entry = ManifestEntry::fromFilename(file);
        if (entry)
            readAll(*entry);
        // One direction only: the reader may accept a file that the program refuses.
        if (checkValidator && TestSupport::Process::run({"desktop-file-validate", file.string()}).exitCode == 0) {
            EXPECT_TRUE(entry) << "desktop-file-validate accepts the file, the reader refuses it";
        }
    }
}

} // namespace
