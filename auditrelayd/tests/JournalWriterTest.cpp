#include "JournalWriter.h"
#include "JournalTestSupport.h"

#include <atomic>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace Auditrelayd;
using namespace AuditrelaydTest;

namespace {

// Whether the thread sleeps (waits in the kernel for something), from its stat file.
bool sleeping(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end + 2, 1, "S") == 0;
}

} // namespace

// At shutdown the writer and the log go right after settle(): a commit that the reading thread
// has begun must have ended by then. The event's answer, inside that commit, goes on only once the
// settling thread waits.
TEST(JournalWriter, SettleWaitsForACommitInFlightOnTheCommittingThread)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    GMainContext *reading = g_main_context_new();
    auto writer = std::make_unique<JournalWriter>(g_main_context_default());
    writer->commit_in(reading);

    const auto settling = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> answering{false};
    std::atomic<bool> answered{false};
    std::atomic<int> status{1};
    std::thread committing([&] {
        while (!answered)
            g_main_context_iteration(reading, TRUE);
    });
    AdmittedEvent event;
    event.usec = now_usec();
    event.type = 121;
    event.level = INFO_LEVEL;
    event.message = "in flight";
    event.done = [&](int outcome, std::uint64_t) {
        answering = true;
        while (!sleeping(settling))
            std::this_thread::yield();
        status = outcome;
        answered = true;
    };
    writer->submit(std::move(event));
    while (!answering)
        std::this_thread::yield();
    writer->settle();
    EXPECT_TRUE(answered) << "settle() returned while the commit was still answering";
    committing.join();
    writer.reset();
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(get_last_event_id(), 1u);
    // The announcement of the event waits on the main context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_unref(reading);
}
