/*
 * Checks both binding passes against a real SQLite store in a temporary device root, comparing the
 * log lines as well as the stored rows. The tests for the pseudo-source install packages into the
 * package database, while those for signature sources record certificates of signed RPMs in the
 * signature database, because each pass takes its package list from a different place. Each group
 * covers normal binding, respect for what is already bound, and a store that cannot be used.
 * Set-up comes before capturedOutput, so the captured log holds only the pass under test.
 */
#include "MigrationRoot.h"
#include "MigrationSteps.h"

#include "foundation/tests/ExpectError.h"
#include "package/RpmSignatures.h"
#include "package/tests/PackageFixtures.h"
#include "trustedsources/SQLiteDatabase.h"

#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <gtest/gtest.h>

using MigrationTests::sortedLines;
using TestSupport::capturedOutput;
using Lines = std::vector<std::string>;

// The device root is a fixture member, so each test starts with its own databases, and packages
// must be installed before the pass reads the list.
class BindingWithoutSource : public ::testing::Test {
protected:
    MigrationTests::MigrationRoot device;
};

TEST_F(BindingWithoutSource, CreatesThePseudoSourceOnceAndAllowsPackagesWithoutSource)
{
    // Two packages are needed to show "once": the first creates the pseudo-source, the second must
    // find it and only be bound.
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    Core::TrustedSources::SQLiteDatabase store(device.configuration());

    const auto log = capturedOutput([&] { Core::PKM::bindPackagesWithoutSource(device.database(), store); });

    // Sorted on both sides, so the test does not depend on the order in which the database lists
    // packages.
    EXPECT_EQ(sortedLines(log),
              (Lines{"[I] Successfully bound ru.example.notes package to source (keyid=.no.source.apps)",
                     "[I] Successfully bound ru.example.paint package to source (keyid=.no.source.apps)"}));
    // Rows read as key id, bar, subject; the pseudo-source has an empty subject, so nothing
    // follows the bar.
    EXPECT_EQ(device.sources(), ".no.source.apps|\n");
    EXPECT_EQ(device.bindings(), "ru.example.notes|.no.source.apps\nru.example.paint|.no.source.apps\n");
    EXPECT_EQ(device.missingSourceAllowed(), "1\n");
}

TEST_F(BindingWithoutSource, LeavesBoundPackagesAndAnExistingPseudoSourceAlone)
{
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    Core::TrustedSources::SQLiteDatabase store(device.configuration());
    // One package gets a real source and the other none, so a single run shows both the skipped
    // and the bound case.
    store.addSource({"5e5e", "CN=Store", {}});
    store.bindPackage("ru.example.notes", "5e5e");
    store.addSource({".no.source.apps", "", {}});
    // An administrator's later choice that the launcher must not undo.
    store.setMissingSourceAllowed(false);

    const auto log = capturedOutput([&] { Core::PKM::bindPackagesWithoutSource(device.database(), store); });

    EXPECT_EQ(log, "[I] Successfully bound ru.example.paint package to source (keyid=.no.source.apps)\n");
    EXPECT_EQ(device.bindings(), "ru.example.notes|5e5e\nru.example.paint|.no.source.apps\n");
    // Still "0" although a package was just bound to the pseudo-source: the flag is set only
    // together with creating that source.
    EXPECT_EQ(device.missingSourceAllowed(), "0\n");
}

TEST_F(BindingWithoutSource, LogsEachPackageItCannotBindAndGoesOn)
{
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    // With its directory gone the store cannot be opened, which makes the binding calls fail for
    // both packages alike.
    std::filesystem::remove_all(device.root("/var/lib/trusted-sources"));
    // Optional, so that the store can be constructed inside capturedOutput, which keeps what the
    // constructor logs out of the log compared below.
    std::optional<Core::TrustedSources::SQLiteDatabase> store;
    capturedOutput([&] { store.emplace(device.configuration()); });

    const auto log = capturedOutput([&] { Core::PKM::bindPackagesWithoutSource(device.database(), *store); });

    // Each package yields two lines, one naming it and one with the error's text. Sorting
    // separates the pairs: both "Couldn't" lines come before both "Trusted" lines.
    EXPECT_EQ(sortedLines(log),
              (Lines{"[E] Couldn't bind ru.example.notes package to source (keyid=.no.source.apps)",
                     "[E] Couldn't bind ru.example.paint package to source (keyid=.no.source.apps)",
                     "[E] Trusted sources database not initialized", "[E] Trusted sources database not initialized"}));
}

class BindingToSignatureSources : public ::testing::Test {
protected:
    // What the platform records of a package's signatures when it installs the package.
    static void recordSignatures(const std::string &id, const std::optional<std::string> &source)
    {
        // Signs a minimal package and adds a source signature only if one is named; without it the
        // package has no certificate in the Source group.
        TestSupport::SignedRpm signer(TestSupport::builtPackage(TestSupport::smallSpec(id)));
        if (source)
            signer.source(*source);
        const auto signatures = PackageSignatures::FileWithCmses::fromPath(signer.sign().string());
        // A failed assertion ends only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(signatures);
        ASSERT_TRUE(Core::PKM::openSignatureDatabase().insertPackage(id, signatures->cmses()));
    }

    static PackageSignatures::Certificate sourceCertificate(const std::string &name)
    {
        return PackageSignatures::Certificate::readCertificateFromFile(
            TestSupport::TestPki::shared().source(name).certificate.string());
    }

    MigrationTests::MigrationRoot device;
};

TEST_F(BindingToSignatureSources, TrustsEachSourceOnceAndBindsOnlyUnboundPackages)
{
    // One package for each case: a and b share a source, c has none, and d has a source of its own
    // but is bound beforehand to the pseudo-source.
    recordSignatures("ru.example.a", "store");
    recordSignatures("ru.example.b", "store");
    recordSignatures("ru.example.c", std::nullopt);
    recordSignatures("ru.example.d", "other");
    Core::TrustedSources::SQLiteDatabase store(device.configuration());
    store.addSource({".no.source.apps", "", {}});
    store.bindPackage("ru.example.d", ".no.source.apps");
    const auto storeSource = sourceCertificate("store");
    const auto otherSource = sourceCertificate("other");

    const auto log = capturedOutput([&] { Core::PKM::bindPackagesToSignatureSources(store); });

    const std::string storeKey = storeSource.keyId();
    // Package a adds the store's key and is bound, b finds the key and is only bound, c leaves no
    // line, and d adds the other key without a new binding. The log is compared unsorted, so the
    // order of the packages counts too.
    EXPECT_EQ(log, "[I] Successfully added trusted source (keyid=" + storeKey + ")\n" +
                       "[I] Successfully bound ru.example.a package to source (keyid=" + storeKey + ")\n" +
                       "[I] Successfully bound ru.example.b package to source (keyid=" + storeKey + ")\n" +
                       "[I] Successfully added trusted source (keyid=" + otherSource.keyId() + ")\n");
    // Key ids are read from the certificates, so their order is not known here and both sides are
    // sorted.
    EXPECT_EQ(sortedLines(device.sources()),
              sortedLines(".no.source.apps|\n" + storeKey + "|" + storeSource.subject() + "\n" + otherSource.keyId() +
                          "|" + otherSource.subject() + "\n"));
    // No row for c, which this pass leaves to the other one, and d keeps the binding it had.
    EXPECT_EQ(device.bindings(),
              "ru.example.a|" + storeKey + "\nru.example.b|" + storeKey + "\nru.example.d|.no.source.apps\n");
}

TEST_F(BindingToSignatureSources, LogsEachPackageItCannotBindAndGoesOn)
{
    recordSignatures("ru.example.a", "store");
    recordSignatures("ru.example.b", "store");
    // Only the trusted-source store is taken away; the signature database must stay readable, or
    // the pass would have no packages to try.
    std::filesystem::remove_all(device.root("/var/lib/trusted-sources"));
    std::optional<Core::TrustedSources::SQLiteDatabase> store;
    capturedOutput([&] { store.emplace(device.configuration()); });

    const auto log = capturedOutput([&] { Core::PKM::bindPackagesToSignatureSources(*store); });

    EXPECT_EQ(log, "[E] Failed to add client certificate for package ru.example.aTrusted sources database not "
                   "initialized\n"
                   "[E] Failed to add client certificate for package ru.example.bTrusted sources database not "
                   "initialized\n");
}
