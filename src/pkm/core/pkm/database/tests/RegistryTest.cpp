/*
 * Exercises the package registry, a text file with one line per install, upgrade or removal, from
 * parsing single lines up to two processes writing at once. Fixture tests drive one Registry
 * against a scratch root of their own, writing records in order, since a write may remove lines
 * that earlier writes left. Results are compared as parsed records, or as raw file text where the
 * exact bytes matter. Diagnostics are taken from captured output, because a bad line is reported
 * there and skipped, while a failed operation also returns false.
 */
#include "database/Registry.h"
#include "foundation/tests/ExpectError.h"

#include "support/ScratchRoot.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Core::PKM::Registry;
using Core::PKM::RegistryEvent;
using Core::PKM::RegistryRecord;
using TestSupport::capturedOutput;
using TestSupport::ScratchRoot;

namespace Core::PKM {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// RegistryRecord. Without it a failed comparison would not show the records as registry lines.
void PrintTo(const RegistryRecord &record, std::ostream *out)
{
    *out << record.toLine();
}

} // namespace Core::PKM

namespace {

constexpr auto I = RegistryEvent::Install;
constexpr auto U = RegistryEvent::Upgrade;
constexpr auto R = RegistryEvent::Remove;

RegistryRecord rec(RegistryEvent event, std::int64_t time, const std::string &id, const std::string &key,
                   std::vector<std::string> prev = {})
{
    return {event, time, id, key, std::move(prev)};
}

class OperationRegistry : public ::testing::Test {
protected:
    std::vector<RegistryRecord> records() const
    {
        std::vector<RegistryRecord> all;
        // EXPECT is used because ASSERT needs a function returning void. After a failed read the
        // caller still gets the records collected so far.
        EXPECT_TRUE(registry.foreachRecord([&all](const RegistryRecord &record) { all.push_back(record); }));
        return all;
    }

    // A failed ASSERT leaves only this helper, so the calling test carries on with the records
    // written up to then.
    void writeAll(const std::vector<RegistryRecord> &records) const
    {
        for (const auto &record : records)
            ASSERT_TRUE(registry.writeRecord(record));
    }

    std::string fileText() const { return root.read("var/lib/pkm/registry"); }

    // Declared before the registry, so it is constructed first and destroyed last; the registry
    // keeps its files below it.
    ScratchRoot root;
    Registry registry;
};

} // namespace

TEST_F(OperationRegistry, FirstWriteCreatesTheFilesAndEmptyRegistryHasNoRecords)
{
    // No registry file exists yet. Reading must still succeed, which records() checks, and hand
    // over nothing.
    EXPECT_TRUE(records().empty());

    ASSERT_TRUE(registry.writeRecord(rec(U, 1700000000, "ru.a", "K1", {"K0", "KX"})));

    EXPECT_EQ(fileText(), "timestamp=1700000000 event=U package=ru.a keyid=K1 prev-keyids=K0->KX\n");
    EXPECT_TRUE(fs::exists(root("/var/lib/pkm/registry.lock")));
    EXPECT_EQ(records(), (std::vector{rec(U, 1700000000, "ru.a", "K1", {"K0", "KX"})}));
}

// A write drops earlier records of the same package whose key belongs to the chain of the new one;
// an upgrade drops only upgrades, an install or removal drops installs and removals too. The chain
// is followed through stored records: a removal under K2 names only K1, but the stored K1 record
// names K0, so the install under K0 goes as well. Surviving lines keep their order and the new one
// comes last.
TEST_F(OperationRegistry, WritesKeepOnlyWhatLaterRecordsOfTheSameChainLeave)
{
    const struct {
        const char *name;
        std::vector<RegistryRecord> written;
        std::vector<RegistryRecord> left;
    } cases[] = {
        {"upgrades replace upgrades, not the install",
         {rec(I, 1, "a", "K"), rec(U, 2, "a", "K"), rec(U, 3, "a", "K")},
         {rec(I, 1, "a", "K"), rec(U, 3, "a", "K")}},
        {"a removal leaves only itself",
         {rec(I, 1, "a", "K"), rec(U, 2, "a", "K"), rec(U, 3, "a", "K"), rec(R, 4, "a", "K")},
         {rec(R, 4, "a", "K")}},
        {"a new install replaces the removal",
         {rec(I, 1, "a", "K"), rec(R, 2, "a", "K"), rec(I, 3, "a", "K")},
         {rec(I, 3, "a", "K")}},
        {"other packages and unrelated keys keep their lines and order",
         {rec(I, 1, "b", "K"), rec(I, 2, "a", "K"), rec(I, 3, "a", "OTHER"), rec(I, 4, "c", "K"), rec(R, 5, "a", "K")},
         {rec(I, 1, "b", "K"), rec(I, 3, "a", "OTHER"), rec(I, 4, "c", "K"), rec(R, 5, "a", "K")}},
        {"an install under a rotated key replaces the records of the earlier key",
         {rec(I, 1, "a", "K0"), rec(U, 2, "a", "K0"), rec(I, 3, "a", "K1", {"K0"})},
         {rec(I, 3, "a", "K1", {"K0"})}},
        {"a rotation reaches older keys through the chain",
         {rec(I, 1, "a", "K0"), rec(U, 2, "a", "K1", {"K0"}), rec(U, 3, "a", "K2", {"K1"})},
         {rec(I, 1, "a", "K0"), rec(U, 3, "a", "K2", {"K1"})}},
        {"a removal under a rotated key clears the whole chain",
         {rec(I, 1, "a", "K0"), rec(U, 2, "a", "K1", {"K0"}), rec(R, 3, "a", "K2", {"K1"})},
         {rec(R, 3, "a", "K2", {"K1"})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scratch root, so the records of the previous case must go first.
        fs::remove(root("/var/lib/pkm/registry"));
        writeAll(c.written);
        EXPECT_EQ(records(), c.left);
    }
}

// Tokens may come in any order, separated by one or more spaces. A repeated package token
// overrides the earlier one, so package=b followed by package=a gives a, whereas repeated
// prev-keyids add up: A->->B and then C give A, B, C, with the empty piece dropped. A carriage
// return is no separator and stays in the key id. One leading plus is accepted but +-5 is not, and
// 9223372036854775808 is refused as one more than a signed 64-bit integer can hold.
TEST_F(OperationRegistry, ReadsLinesByTheirTokensAndSkipsInvalidOnes)
{
    // Ends in a space so that more tokens can be appended; used alone it is the line without a
    // timestamp.
    const std::string good = "event=I package=a keyid=K ";
    const struct {
        std::string line;
        std::optional<RegistryRecord> record;
        std::string warning;
    } cases[] = {
        {"timestamp=+5 " + good, rec(I, 5, "a", "K"), ""},
        {"timestamp=-5  " + good + " ", rec(I, -5, "a", "K"), ""},
        {"timestamp=1 " + good + "foo=1", rec(I, 1, "a", "K"), "Registry record contains unknown key: foo=1"},
        {"timestamp=1 " + good + "prev-keyids=", rec(I, 1, "a", "K"), ""},
        {"timestamp=1 " + good + "prev-keyids=A->->B prev-keyids=C", rec(I, 1, "a", "K", {"A", "B", "C"}), ""},
        {"timestamp=1 event=I package=a keyid=K\r", rec(I, 1, "a", "K\r"), ""},
        {"timestamp=1 package=b event=U keyid=L package=a", rec(U, 1, "a", "L"), ""},
        {good, std::nullopt, "Registry record doesn't contains timestamp"},
        {"timestamp=1 package=a keyid=K", std::nullopt, "Registry record doesn't contains event type"},
        {"timestamp=1 event=i package=a keyid=K", std::nullopt, "Registry record contains unknown event type"},
        {"timestamp=1 event=X package=a keyid=K", std::nullopt, "Registry record contains unknown event type"},
        {"timestamp=1 event=I package= keyid=K", std::nullopt, "Registry record doesn't contains package id"},
        {"timestamp=1 event=I package=a", std::nullopt, "Registry record doesn't contains key id"},
        {"timestamp=12a " + good, std::nullopt, "Couldn't parse timestamp from registry record: 12a"},
        {"timestamp=+-5 " + good, std::nullopt, "Couldn't parse timestamp from registry record: +-5"},
        {"timestamp=9223372036854775808 " + good, std::nullopt,
         "Couldn't parse timestamp from registry record: 9223372036854775808"},
    };
    for (const auto &c : cases) {
        std::optional<RegistryRecord> record;
        const auto logs = capturedOutput([&] { record = RegistryRecord::fromLine(c.line); });
        EXPECT_EQ(record, c.record) << c.line;
        // Compares the whole output, so a valid line must stay silent. An unknown key is the one
        // case here that warns and still yields a record.
        EXPECT_EQ(logs, c.warning.empty() ? "" : "[W] " + c.warning + "\n") << c.line;
    }
    EXPECT_EQ(rec(I, -5, "a", "K", {"A", "B"}).toLine(), "timestamp=-5 event=I package=a keyid=K prev-keyids=A->B");
}

TEST_F(OperationRegistry, WriteDropsBadLinesAndUnknownTokens)
{
    // The old content has a plus sign, an unknown token, a blank line, an invalid event and no
    // final newline. The write puts out the whole file again from parsed records, so +7 becomes 7,
    // foo=1 disappears and the unterminated last line cannot run into the new one.
    root.write("var/lib/pkm/registry", "timestamp=+7 event=I package=a keyid=K foo=1\n\n"
                                       "timestamp=1 event=i package=b keyid=K\n"
                                       "timestamp=2 event=I package=c keyid=K");

    const auto logs = capturedOutput([&] { ASSERT_TRUE(registry.writeRecord(rec(I, 9, "d", "K"))); });

    EXPECT_EQ(fileText(), "timestamp=7 event=I package=a keyid=K\n"
                          "timestamp=2 event=I package=c keyid=K\n"
                          "timestamp=9 event=I package=d keyid=K\n");
    EXPECT_NE(logs.find("[W] Bad registry record found: 'timestamp=1 event=i package=b keyid=K'"), std::string::npos);
}

TEST_F(OperationRegistry, FailedWriteLeavesTheRegistryUnchanged)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "needs the device /dev/full";
    writeAll({rec(I, 1, "a", "K")});
    // /dev/full can be opened, but writing to it fails for lack of space. Linking the next
    // registry to it makes the write fail before the current registry is replaced.
    fs::create_symlink("/dev/full", root("/var/lib/pkm/registry.next"));

    const auto logs = capturedOutput([&] { EXPECT_FALSE(registry.writeRecord(rec(U, 2, "a", "K"))); });

    EXPECT_EQ(fileText(), "timestamp=1 event=I package=a keyid=K\n");
    EXPECT_NE(logs.find("[E] Couldn't write records to the next registry: "), std::string::npos) << logs;
}

TEST_F(OperationRegistry, UnreadableRegistryFailsBothOperations)
{
    // A directory in place of the file cannot be read even by root, which a change of permissions
    // would not guarantee.
    fs::create_directories(root("/var/lib/pkm/registry"));

    const auto logs = capturedOutput([&] {
        EXPECT_FALSE(registry.writeRecord(rec(I, 1, "a", "K")));
        EXPECT_FALSE(registry.foreachRecord([](const RegistryRecord &) {}));
    });

    EXPECT_NE(logs.find("[E] Couldn't load registry records"), std::string::npos) << logs;
}

// Each write loads the registry and puts it out again, so two overlapping writers without a common
// lock could each drop the other's record. Separate processes are used because the lock has to
// work beyond one address space.
TEST_F(OperationRegistry, ConcurrentWritersOfTwoProcessesLoseNoRecord)
{
    constexpr int kPerProcess = 200;
    // The writer's name makes the package ids distinct, such as child.0 and parent.0, so no record
    // legitimately replaces another.
    auto writeMany = [this](const std::string &writer) {
        bool written = true;
        // The write stands to the left of &&, so it still runs after an earlier failure.
        for (int i = 0; i < kPerProcess; ++i)
            written = registry.writeRecord(rec(I, i, writer + "." + std::to_string(i), "K")) && written;
        return written;
    };
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // _exit ends the child without destroying the fixture it shares with the parent or going on
    // with the test run.
    if (child == 0)
        ::_exit(writeMany("child") ? 0 : 1);
    const bool parentWrote = writeMany("parent");
    int status = 0;
    // The child must have finished before the records are read, or some of its 200 could still be
    // missing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(parentWrote);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::set<std::string> ids;
    for (const auto &record : records())
        ids.insert(record.packageId());
    EXPECT_EQ(ids.size(), 2u * kPerProcess);
}

TEST(RegistryRecordTime, NowIsTheSystemTimeInWholeSeconds)
{
    // Cutting to whole seconds can put now before this sample: with 10.9 s here, now may be 10 s.
    // The lower bound therefore compares whole seconds, 10 with 10, while the upper bound gives
    // the call one second to finish.
    const auto before = std::chrono::system_clock::now();
    const auto now = RegistryRecord::now();
    EXPECT_LE(now, before + std::chrono::seconds(1));
    EXPECT_GE(RegistryRecord::secondsSinceEpoch(now),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
}
