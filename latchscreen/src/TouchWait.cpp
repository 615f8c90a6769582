/*
 * Blocks the caller until the folder holds a node that the probe accepts, or until the timeout or
 * an error ends the wait. The inotify watch is added before the folder is listed, so a node
 * created between those two steps is still reported as a pending event. Listed nodes and created
 * ones go through the same probe. The public overloads without a folder supply /dev/input and the
 * touch check.
 */
#include "TouchWait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char InputFolder[] = "/dev/input";

// Bits count from the lowest bit of byte 0: ABS_MT_POSITION_X is 53, so it is bit 5 of byte 6. The
// caller keeps `bit` inside the array.
bool testBit(const unsigned char *bits, int bit)
{
    return bits[bit / 8] & (1u << (bit % 8));
}

// This clock also runs during suspend and ignores changes of the wall clock, so time spent asleep
// counts against the timeout.
long long bootTimeMs()
{
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool readEvents(int fd, bool &found, const std::string &folder, const std::function<bool(const char *)> &probe)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length == -1) {
            if (errno == EINTR)
                continue;
            // The descriptor is non-blocking, so EAGAIN means that the queue is drained, which is
            // the normal way out of the loop.
            if (errno == EAGAIN)
                return true;
            std::fprintf(stderr, "E: failed to read inotify events: %m\n");
            return false;
        }
        for (ssize_t offset = 0; offset < length;) {
            if (offset + static_cast<ssize_t>(sizeof(inotify_event)) > length) {
                std::fprintf(stderr, "E: broken inotify event\n");
                break;
            }
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Records vary in size: `len` counts the name with its padding and is 0 without a
            // name, so the next record starts after the header plus `len`.
            const ssize_t next = offset + static_cast<ssize_t>(sizeof(inotify_event)) + event->len;
            if (next > length) {
                std::fprintf(stderr, "E: broken inotify event data\n");
                break;
            }
            if ((event->mask & IN_CREATE) && event->len > 0 && std::strncmp(event->name, "event", 5) == 0) {
                char path[4096];
                std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), event->name);
                // `found` is set and never cleared here, so a later node that fails the probe does
                // not undo an earlier match.
                if (probe(path))
                    found = true;
            }
            offset = next;
        }
    }
}

} // namespace

bool isTouchDevice(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::fprintf(stderr, "E: %s: could not open: %m\n", path);
        return false;
    }
    unsigned char types[32] = {};
    unsigned char axes[64] = {};
    bool touch = false;
    if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types) == -1)
        std::fprintf(stderr, "E: %s: failed to probe event types: %m\n", path);
    else if (!testBit(types, EV_ABS))
        touch = false;
    else if (::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) == -1)
        std::fprintf(stderr, "E: %s: failed to probe EV_ABS event codes: %m\n", path);
    else
        touch = testBit(axes, ABS_MT_POSITION_X);
    ::close(fd);
    return touch;
}

bool readInotifyEvents(int fd, bool &found)
{
    return readEvents(fd, found, InputFolder, isTouchDevice);
}

bool waitForTouchDevice(int timeout)
{
    return waitForTouchDevice(timeout, InputFolder, isTouchDevice);
}

bool waitForTouchDevice(int timeout, const std::string &folder, const std::function<bool(const char *)> &probe)
{
    const long long start = bootTimeMs();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd == -1) {
        std::fprintf(stderr, "E: inotify_init1() failed: %m\n");
        return false;
    }
    const int watch = ::inotify_add_watch(fd, folder.c_str(), IN_CREATE);
    if (watch == -1) {
        std::fprintf(stderr, "E: inotify_add_watch() failed: %m\n");
        ::close(fd);
        return false;
    }

    bool found = false;
    glob_t existing{};
    if (::glob((folder + "/event*").c_str(), 0, nullptr, &existing) == 0) {
        for (std::size_t i = 0; i < existing.gl_pathc && !found; ++i)
            found = probe(existing.gl_pathv[i]);
    }
    ::globfree(&existing);

    while (!found) {
        // Worked out anew in each round, so signals and unrelated nodes do not extend the wait.
        // With a start of 1000 ms, a timeout of 5 s and a clock at 4000 ms, 2000 ms remain. Once
        // the time is up, poll() gets 0 and checks one last time without blocking; a negative
        // value would make it wait forever.
        const long long remaining = start + static_cast<long long>(timeout) * 1000 - bootTimeMs();
        pollfd input{fd, POLLIN, 0};
        const int ready = ::poll(&input, 1, remaining > 0 ? static_cast<int>(remaining) : 0);
        if (ready == 0) {
            std::fprintf(stderr, "E: timeout\n");
            break;
        }
        if (ready == -1) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::fprintf(stderr, "E: poll() failed: %m\n");
            break;
        }
        if (!readEvents(fd, found, folder, probe))
            break;
    }
    ::inotify_rm_watch(fd, watch);
    ::close(fd);
    return found;
}
