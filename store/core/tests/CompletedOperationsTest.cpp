/*
 * Checks what a new Operation holds and reports, and how finished ones are kept on disk. Each
 * finished operation leaves one file, named by its id, in a directory named by its initiator's
 * application id. Reading and deleting are separate steps: readCompletedOperations returns the
 * operations together with the files it saw, and deleteCompletedOperations takes that result back
 * to remove those files. The tests also look at the files directly, and damage or re-date some of
 * them.
 */
#include "FakePkm.h"
#include "StoreFixture.h"

#include <cctype>
#include <filesystem>

using Core::Operation;
using TestSupport::waitFor;
namespace fs = std::filesystem;

namespace {

class CompletedOperationsTest : public StoreTests::StoreFixture {
protected:
    void SetUp() override
    {
        StoreTests::StoreFixture::SetUp();
        // The fake has to be there before the controller starts, because a controller can't be
        // constructed without a package manager.
        pkm = std::make_unique<StoreTests::FakePkm>();
        startController();
    }

    void TearDown() override
    {
        // Gone first, so that an install still waiting for its answer ends at once.
        pkm.reset();
        controller.reset();
        StoreTests::StoreFixture::TearDown();
    }

    /// An operation that finished with the given status, as the worker leaves it.
    Operation finished(const Common::DBusClient &initiator, int32_t status = Operation::Done, int32_t error = 0)
    {
        Operation done = operation(Operation::Upgrade, "ru.example.viewer", initiator);
        // The error goes in first: setStatus is what reports the change, so the error must be in
        // place by then.
        done.setError(error);
        done.setStatus(status);
        return done;
    }

    fs::path directoryOf(const Common::DBusClient &initiator) const
    {
        return home / ".local/share/market/completed-operations" / initiator.applicationId();
    }

    std::unique_ptr<StoreTests::FakePkm> pkm;
};

// Uses EXPECT throughout, so that one run reports each field that differs. Three parts of the
// initiator are also compared singly, so the check doesn't depend on what its == covers.
void expectSameOperation(const Operation &read, const Operation &stored)
{
    EXPECT_EQ(read.id(), stored.id());
    EXPECT_EQ(read.type(), stored.type());
    EXPECT_EQ(read.status(), stored.status());
    EXPECT_EQ(read.error(), stored.error());
    EXPECT_EQ(read.initiator(), stored.initiator());
    EXPECT_EQ(read.initiator().busName(), stored.initiator().busName());
    EXPECT_EQ(read.initiator().applicationId(), stored.initiator().applicationId());
    EXPECT_EQ(read.initiator().connectionName(), stored.initiator().connectionName());
    EXPECT_EQ(read.packageId(), stored.packageId());
    EXPECT_EQ(read.packagePath(), stored.packagePath());
}

TEST(OperationTest, NewOperationsHaveDistinctVersionFourIds)
{
    const Operation first;
    const Operation second;
    EXPECT_NE(first.id(), second.id());
    const std::string &id = first.id();
    // 32 hexadecimal digits and 4 dashes, in groups of 8, 4, 4, 4 and 12, which puts the dashes at
    // 8, 13, 18 and 23. This asserts because the indexing below needs the full length.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at = 0; at < id.size(); ++at) {
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        EXPECT_TRUE(dash ? id[at] == '-' : std::isxdigit(static_cast<unsigned char>(id[at])) && !std::isupper(id[at]))
            << id;
    }
    // Position 14 opens the third group and holds the version digit. Position 19 opens the fourth,
    // where the two top bits are 10, which leaves 8, 9, a and b.
    EXPECT_EQ(id[14], '4') << "version " << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "variant " << id;
    EXPECT_EQ(first.status(), Operation::Queued);
    EXPECT_EQ(first.error(), 0);
}

TEST(OperationTest, EveryStatusChangeReachesTheCallbackAlsoWhenUnchanged)
{
    Operation changing;
    std::vector<int32_t> seen;
    changing.setCallback([&](const Operation &operation) { seen.push_back(operation.status()); });
    changing.setStatus(Operation::Running);
    changing.setStatus(Operation::Running);
    const Operation copy = changing;
    // The callback is copied along with the operation, so the change on this temporary adds the
    // third entry, 100, after the two 10s for Running.
    Operation(copy).setStatus(Operation::Done);
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 10, 100}));
}

TEST_F(CompletedOperationsTest, StoredOperationsAreReadBackOnceAfterTheDeleteStep)
{
    EXPECT_TRUE(controller->readCompletedOperations(client).operations.empty());
    EXPECT_FALSE(fs::exists(directoryOf(client))) << "reading created the directory";

    const Operation failed = finished(client, Operation::Failed, 8);
    const Operation done = finished(client);
    // File times are coarser than two saves in a row.
    fs::last_write_time(directoryOf(client) / failed.id(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The oldest file comes first: the failed operation's was set back an hour, so it leads.
    // `files` lists the paths in the same order.
    const auto read = controller->readCompletedOperations(client);
    ASSERT_EQ(read.operations.size(), 2u);
    expectSameOperation(read.operations[0], failed);
    expectSameOperation(read.operations[1], done);
    EXPECT_EQ(read.files, (std::vector<fs::path>{directoryOf(client) / failed.id(), directoryOf(client) / done.id()}));
    // The front has not deleted them yet: a failed reply would leave them for the next call.
    EXPECT_EQ(controller->readCompletedOperations(client).operations.size(), 2u);

    controller->deleteCompletedOperations(read);
    EXPECT_TRUE(controller->readCompletedOperations(client).operations.empty());
    EXPECT_FALSE(fs::exists(directoryOf(client)));
}

// An operation may finish between the read and the delete. The delete step goes by the files in
// `read` and not by what the directory holds, so the later record stays for the next call.
TEST_F(CompletedOperationsTest, OperationSavedAfterTheReadSurvivesItsDeleteStep)
{
    finished(client);
    const auto read = controller->readCompletedOperations(client);
    const Operation later = finished(client);
    controller->deleteCompletedOperations(read);
    const auto next = controller->readCompletedOperations(client);
    ASSERT_EQ(next.operations.size(), 1u);
    EXPECT_EQ(next.operations[0].id(), later.id());
}

TEST_F(CompletedOperationsTest, TruncatedFileIsSkippedWithAWarningAndDeletedWithTheRest)
{
    const Operation good = finished(client);
    const Operation broken = finished(client);
    const fs::path brokenFile = directoryOf(client) / broken.id();
    // Half a record can't be read back, but its path still has to be in read.files: the directory
    // disappears below only if the broken file is deleted too.
    fs::resize_file(brokenFile, fs::file_size(brokenFile) / 2);

    testing::internal::CaptureStdout();
    const auto read = controller->readCompletedOperations(client);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read.operations.size(), 1u);
    EXPECT_EQ(read.operations[0].id(), good.id());
    EXPECT_EQ(log, "[W] Couldn't deserialize completed operation: \"" + brokenFile.string() + "\"\n");

    controller->deleteCompletedOperations(read);
    EXPECT_FALSE(fs::exists(directoryOf(client)));
}

// Application ids become directory names, so ids that lead elsewhere must be refused on save, read
// and removal alike. Below completed-operations, "ru.example.other/.." would be
// completed-operations itself, and "../../.." would be .local. The valid record of `other` is
// there first so that a wrong removal would show.
TEST_F(CompletedOperationsTest, InitiatorWithoutValidApplicationIdHasNoStorage)
{
    const Common::DBusClient other{":1.8", "/usr/bin/ru.example.other", "other", "ru.example.other"};
    finished(other);
    for (const std::string applicationId : {"", "..", "../ru.example.other", "ru.example.other/..", "noDot"}) {
        SCOPED_TRACE(applicationId);
        const Common::DBusClient invalid{":1.9", "/usr/bin/odd", "odd", applicationId};
        testing::internal::CaptureStdout();
        finished(invalid);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[W] Couldn't save "), std::string::npos) << log;
        EXPECT_TRUE(controller->readCompletedOperations(invalid).operations.empty());
        controller->removeCompletedOperations(applicationId);
    }
    controller->removeCompletedOperations("../../..");
    std::size_t entries = 0;
    for (const auto &entry : fs::recursive_directory_iterator(home.path())) {
        (void)entry;
        ++entries;
    }
    // .local, share, market, completed-operations, the other application's directory and its file.
    EXPECT_EQ(entries, 6u);
    EXPECT_EQ(controller->readCompletedOperations(other).operations.size(), 1u);
}

// An operation that can't be saved still ends its run, and the worker takes the next one: the
// second call reaching the package manager shows that. The warnings name the operation whose
// record was lost.
TEST_F(CompletedOperationsTest, WorkerGoesOnWhenHomeIsUnset)
{
    TestSupport::ScopedEnv noHome{"HOME", std::nullopt};
    const auto first = operation(Operation::Install, "ru.example.first");
    const auto second = operation(Operation::Install, "ru.example.second");
    testing::internal::CaptureStdout();
    controller->enqueue(first);
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    pkm->reply();
    controller->enqueue(second);
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    pkm->reply();
    ASSERT_TRUE(waitForStatus(second, Operation::Done));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[W] Couldn't locate current user home directory\n[W] Couldn't save " + first.id() +
                       " operation as completed\n"),
              std::string::npos)
        << log;
    // Without a home directory, reading gives an empty result and does not throw.
    EXPECT_TRUE(controller->readCompletedOperations(client).operations.empty());
}

} // namespace
