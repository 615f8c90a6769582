/*
 * Checks that the guard reports the start of an operation when it is built and the end when it is
 * destroyed, even if an exception unwinds the scope. A recording proxy keeps the calls as text, so
 * one comparison covers their order, number and package id.
 */
#include "database/UpdatingAnimationGuard.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using Core::PKM::IGlimmarkProxy;
using Core::PKM::UpdatingAnimationGuard;

namespace {

class RecordingLauncher : public IGlimmarkProxy {
public:
    void updatingStarted(const std::string &packageId) override { calls.push_back("started " + packageId); }
    void updatingFinished(const std::string &packageId) override { calls.push_back("finished " + packageId); }

    std::vector<std::string> calls;
};

} // namespace

TEST(UpdatingAnimationGuard, FinishesTheAnimationOnceWhenTheOperationThrows)
{
    RecordingLauncher launcher;
    try {
        // Declared inside the try block, so unwinding destroys it before the handler runs.
        UpdatingAnimationGuard guard("ru.example.app", launcher);
        EXPECT_EQ(launcher.calls, std::vector<std::string>{"started ru.example.app"});
        throw std::runtime_error("install failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(launcher.calls, (std::vector<std::string>{"started ru.example.app", "finished ru.example.app"}));
}
