/*
 * Checks when a RollbackList runs its actions and what a failure does: they run in reverse order
 * on destruction unless commit() was called, and the first one that throws ends the run. Each list
 * lives in an inner scope or lambda, so its destructor has finished before the results are
 * compared.
 */
#include "controller/RollbackList.h"

#include "foundation/tests/ExpectError.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Core::PKM;
using namespace TestSupport;

TEST(RollbackList, RunsItsActionsLastFirstUnlessCommitted)
{
    for (const bool commit : {false, true}) {
        std::string order;
        {
            RollbackList rollback;
            rollback.append([&] { order += "a"; });
            rollback.append([&] { order += "b"; });
            rollback.append([&] { order += "c"; });
            if (commit)
                rollback.commit();
        }
        EXPECT_EQ(order, commit ? "" : "cba");
    }
}

TEST(RollbackList, AFailingActionStopsTheRollbackWithTwoErrorRecords)
{
    const std::vector<std::function<void()>> failures{
        [] { throw Common::Error(Common::ErrorCode::Filesystem, "disk gone"); },
        [] { throw std::runtime_error("disk gone"); },
    };
    for (const auto &failure : failures) {
        std::string order;
        const std::string log = capturedOutput([&] {
            RollbackList rollback;
            rollback.append([&] { order += "a"; });
            rollback.append(failure);
            // Appended last, so it runs first and records "c"; the throwing action comes next, and
            // "a" is not reached.
            rollback.append([&] { order += "c"; });
        });
        EXPECT_EQ(order, "c");
        EXPECT_EQ(log, "[E] Can not rollback\n[E] disk gone\n");
    }
}
