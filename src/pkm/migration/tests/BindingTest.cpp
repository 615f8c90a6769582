#include "MigrationRoot.h"
#include "MigrationSteps.h"

#include "trustedsources/SQLiteDatabase.h"

#include <gtest/gtest.h>

using MigrationTests::capturedLog;
using MigrationTests::sortedLines;
using Lines = std::vector<std::string>;

class BindingWithoutSource : public ::testing::Test {
protected:
    MigrationTests::MigrationRoot device;
};

TEST_F(BindingWithoutSource, CreatesThePseudoSourceOnceAndAllowsPackagesWithoutSource)
{
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    Core::TrustedSources::SQLiteDatabase store(device.configuration());

    const auto log = capturedLog([&] { Core::PKM::bindPackagesWithoutSource(device.database(), store); });

    EXPECT_EQ(sortedLines(log),
              (Lines{"[I] Successfully bound ru.example.notes package to source (keyid=.no.source.apps)",
                     "[I] Successfully bound ru.example.paint package to source (keyid=.no.source.apps)"}));
    EXPECT_EQ(device.sources(), ".no.source.apps|\n");
    EXPECT_EQ(device.bindings(), "ru.example.notes|.no.source.apps\nru.example.paint|.no.source.apps\n");
    EXPECT_EQ(device.missingSourceAllowed(), "1\n");
}

TEST_F(BindingWithoutSource, LeavesBoundPackagesAndAnExistingPseudoSourceAlone)
{
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    Core::TrustedSources::SQLiteDatabase store(device.configuration());
    store.addSource({"5e5e", "CN=Store", {}});
    store.bindPackage("ru.example.notes", "5e5e");
    store.addSource({".no.source.apps", "", {}});
    // An administrator's later choice that the launcher must not undo.
    store.setMissingSourceAllowed(false);

    const auto log = capturedLog([&] { Core::PKM::bindPackagesWithoutSource(device.database(), store); });

    EXPECT_EQ(log, "[I] Successfully bound ru.example.paint package to source (keyid=.no.source.apps)\n");
    EXPECT_EQ(device.bindings(), "ru.example.notes|5e5e\nru.example.paint|.no.source.apps\n");
    EXPECT_EQ(device.missingSourceAllowed(), "0\n");
}

TEST_F(BindingWithoutSource, LogsEachPackageItCannotBindAndGoesOn)
{
    device.install("ru.example.notes", "ru.example", "0a0a");
    device.install("ru.example.paint", "ru.example", "0a0a");
    std::filesystem::remove_all(device.root("/var/lib/trusted-sources"));
    std::optional<Core::TrustedSources::SQLiteDatabase> store;
    capturedLog([&] { store.emplace(device.configuration()); });

    const auto log = capturedLog([&] { Core::PKM::bindPackagesWithoutSource(device.database(), *store); });

    EXPECT_EQ(sortedLines(log),
              (Lines{"[E] Couldn't bind ru.example.notes package to source (keyid=.no.source.apps)",
                     "[E] Couldn't bind ru.example.paint package to source (keyid=.no.source.apps)",
                     "[E] Trusted sources database not initialized", "[E] Trusted sources database not initialized"}));
}
