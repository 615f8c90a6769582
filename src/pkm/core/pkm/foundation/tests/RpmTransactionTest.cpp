/*
 * Tests iteration over and erasure from an RPM database through librpm, using a temporary database
 * filled by the rpm command. The fixture builds and records two packages, then points librpm at
 * that database through the _dbpath macro. Results are checked with a separate rpm process, so the
 * library is not its own witness.
 */
#include "foundation/RpmTransaction.h"
#include "foundation/Error.h"
#include "foundation/RpmDatabaseIterator.h"

#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <rpm/rpmmacro.h>
#include <set>

using Common::Rpm::DatabaseIterator;
using Common::Rpm::Reader;
using Common::Rpm::Transaction;
using TestSupport::Process;

namespace {

// The packaged file carries the package's name, so the two packages own different paths and do not
// conflict.
std::string packageSpec(const std::string &name)
{
    return "Name: " + name + R"(
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
%description
s
%install
mkdir -p %{buildroot}/opt/rpm-transaction-test
echo x > %{buildroot}/opt/rpm-transaction-test/)" +
           name + R"(
%files
/opt/rpm-transaction-test/)" +
           name + "\n";
}

// An RPM database of its own with two packages recorded in it (no file is installed), which
// librpm uses while the fixture lives.
class RpmDatabase : public testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::RpmBuilder builder;
        std::vector<std::string> install{"rpm",      "--dbpath",   m_database.path().string(), "-i", "--justdb",
                                         "--nodeps", "--noscripts"};
        for (const char *name : {"first", "second"})
            install.push_back(builder.build(packageSpec(name)).string());
        ASSERT_EQ(Process::run({"rpm", "--dbpath", m_database.path().string(), "--initdb"}).exitCode, 0);
        const auto installed = Process::run(install);
        ASSERT_EQ(installed.exitCode, 0) << installed.err;

        // The macro is pushed after the configuration is read, so the temporary path is the
        // definition on top when a transaction opens the database.
        Common::Rpm::readConfigFiles();
        rpmPushMacro(nullptr, "_dbpath", nullptr, m_database.path().c_str(), RMIL_CMDLINE);
    }
    // Uncovers the earlier _dbpath again, so definitions do not pile up from test to test in one
    // process.
    void TearDown() override { rpmPopMacro(nullptr, "_dbpath"); }

    std::set<std::string> installedNames() const
    {
        const auto query = Process::run({"rpm", "--dbpath", m_database.path().string(), "-qa", "--qf", "%{NAME}\n"});
        std::set<std::string> names;
        std::istringstream lines(query.out);
        for (std::string line; std::getline(lines, line);)
            names.insert(line);
        return names;
    }

    TestSupport::TempDir m_database{"rpmdb"};
};

TEST_F(RpmDatabase, IteratorVisitsEveryInstalledHeaderUntilAskedToStop)
{
    Transaction transaction(RPMTXN_READ);
    std::set<std::string> names;
    // Returning false from the callback continues the walk; returning true ends it.
    DatabaseIterator(transaction).forEach([&](const Reader &reader) {
        names.insert(reader.stringTag(RPMTAG_NAME));
        return false;
    });
    EXPECT_EQ(names, installedNames());
    EXPECT_EQ(names, (std::set<std::string>{"first", "second"}));

    int visits = 0;
    // The condition is already true on the first call, so one visit is expected although two
    // packages are recorded.
    DatabaseIterator(transaction).forEach([&](const Reader &) { return ++visits > 0; });
    EXPECT_EQ(visits, 1);
}

TEST_F(RpmDatabase, EraseElementRemovesOnlyThatPackageWhenRun)
{
    {
        // The inner scope destroys the transaction before the final query looks at the database.
        Transaction transaction(RPMTXN_WRITE);
        DatabaseIterator(transaction).forEach([&](const Reader &reader) {
            if (reader.stringTag(RPMTAG_NAME) != "first")
                return false;
            transaction.addEraseElement(reader.header());
            return true;
        });
        EXPECT_EQ(installedNames(), (std::set<std::string>{"first", "second"})) << "nothing changes before run";
        // The fixture recorded the packages with --justdb, so there are no files on disk to remove
        // and the erase is limited to the database too.
        transaction.addFlags(RPMTRANS_FLAG_JUSTDB);
        transaction.addFlags(RPMTRANS_FLAG_NOSCRIPTS);
        transaction.run();
    }
    EXPECT_EQ(installedNames(), (std::set<std::string>{"second"}));
}

} // namespace
