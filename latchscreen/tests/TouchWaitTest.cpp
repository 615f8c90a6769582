/*
 * Tests the wait for a touch device on a temporary folder that stands for the input folder, with a
 * probe that judges nodes by their names. The wait looks at the nodes already there and then at
 * those being created, and the probe records each one it is asked about. The last test uses the
 * real probe on paths that are no input devices.
 */
#include "TouchWait.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// A probe that takes the nodes whose name ends in "touch" for touch devices and remembers what it saw.
struct NameProbe {
    // Guards the list of nodes. The flag is atomic instead, because another thread polls it during
    // the wait without taking the mutex.
    std::mutex mutex;
    std::vector<std::string> probed;
    std::atomic<bool> keyboardSeen{false};

    bool operator()(const char *path)
    {
        const std::string node = std::filesystem::path(path).filename();
        std::lock_guard lock(mutex);
        probed.push_back(node);
        if (node.find("keyboard") != std::string::npos)
            keyboardSeen = true;
        // The length is checked first, as size() - 5 would wrap round for a shorter name. For
        // "event4-touch", 12 characters, the comparison starts at 7.
        return node.size() >= 5 && node.compare(node.size() - 5, 5, "touch") == 0;
    }
    std::function<bool(const char *)> function()
    {
        // Passes a reference to this probe, so that the test sees what was recorded. The probe
        // itself can't go into a std::function, as its mutex makes it impossible to copy.
        return [this](const char *path) { return (*this)(path); };
    }
};

/// Empty when the process can have an inotify instance, else why not (the machine's
/// fs.inotify.max_user_instances is shared by every process of the user).
std::string inotifyRefusal()
{
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd == -1)
        return std::string("no inotify instance to be had: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself.
#define SKIP_WITHOUT_INOTIFY()                                                                                         \
    if (const std::string refusal = inotifyRefusal(); !refusal.empty())                                                \
    GTEST_SKIP() << refusal

TEST(TouchWait, TimesOutAtOnceWithoutATouchDevice)
{
    SKIP_WITHOUT_INOTIFY();
    TestSupport::TempDir input;
    input.write("event0-keyboard", "");
    NameProbe probe;
    testing::internal::CaptureStderr();
    // With a timeout of 0 only the nodes already there are looked at, so the keyboard is probed
    // exactly once.
    EXPECT_FALSE(waitForTouchDevice(0, input.path().string(), probe.function()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E: timeout\n");
    EXPECT_EQ(probe.probed, std::vector<std::string>{"event0-keyboard"});
}

TEST(TouchWait, APresentTouchDeviceEndsTheWaitWithoutPolling)
{
    SKIP_WITHOUT_INOTIFY();
    TestSupport::TempDir input;
    input.write("event0-keyboard", "");
    input.write("event1-touch", "");
    NameProbe probe;
    testing::internal::CaptureStderr();
    // The same timeout of 0, so the device can only have been found among the nodes already there.
    EXPECT_TRUE(waitForTouchDevice(0, input.path().string(), probe.function()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TouchWait, OnlyANewTouchNodeEndsTheWait)
{
    SKIP_WITHOUT_INOTIFY();
    TestSupport::TempDir input;
    NameProbe probe;
    std::atomic<bool> waited{false};
    std::thread plugger([&] {
        input.write("mouse0", "");
        input.write("event3-keyboard", "");
        // The touch node is made only after the keyboard was probed, which proves that the
        // keyboard did not end the wait. If the wait ends early, "waited" lets this thread go
        // without making the node.
        if (TestSupport::waitFor([&] { return probe.keyboardSeen || waited; }) && !waited)
            input.write("event4-touch", "");
    });
    EXPECT_TRUE(waitForTouchDevice(10, input.path().string(), probe.function()));
    // Set before the join, or the thread could go on waiting for a keyboard that is no longer
    // going to be probed.
    waited = true;
    plugger.join();
    // back() on an empty list would be undefined, so the test stops here if nothing was probed.
    ASSERT_FALSE(probe.probed.empty());
    // A node made while the wait starts may be seen both in the listing and as created.
    EXPECT_EQ(probe.probed.back(), "event4-touch") << "a keyboard does not end the wait";
    EXPECT_EQ(std::count(probe.probed.begin(), probe.probed.end(), "mouse0"), 0) << "other names are not probed";
}

TEST(TouchWait, NodesThatAreNoInputDevicesAreNoTouchDevices)
{
    TestSupport::TempDir dir;
    const auto file = dir.write("event0", "not a device");
    const auto missing = (dir / "event1").string();
    struct Row {
        std::string path;
        std::string error;
    };
    // The first path opens but does not answer as an input device, the second fails to open. The
    // first message is given without the system's reason at its end.
    for (const Row &row : {Row{file.string(), file.string() + ": failed to probe event types: "},
                           Row{missing, missing + ": could not open: No such file or directory\n"}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(isTouchDevice(row.path.c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 matches only at the very start, so this compares the beginning of
        // the output and lets more text follow.
        EXPECT_EQ(err.rfind("E: " + row.error, 0), 0u) << err;
    }
}

} // namespace
