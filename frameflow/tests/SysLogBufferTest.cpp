/*
 * Checks the records that reach syslog() by taking the place of /dev/log. The test covers /dev
 * with an overlay, binds a datagram socket there, starts the log and writes messages of several
 * levels, then reads the records back in sending order. The overlay must be in place before bind()
 * removes the existing /dev/log, and the socket must be bound before the first message. Without
 * root, overlay or socket the test is skipped.
 */
#include "frameflow/internal/Log.h"

#include "support/OverlayMounts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace Talvor::FrameFlow;

namespace {

// Receives what glibc's syslog() sends, on a datagram socket bound where it sends it.
class DevLogSocket {
public:
    std::string bind()
    {
        std::error_code ignored;
        // Binding fails on a path that already exists; a file that is not there is no problem,
        // hence the ignored error.
        std::filesystem::remove("/dev/log", ignored);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return std::string("socket on /dev/log: ") + std::strerror(errno);
        // When no record comes, recv() fails after five seconds and receive() returns an empty
        // string instead of blocking forever.
        timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return {};
    }
    ~DevLogSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::string receive()
    {
        std::vector<char> record(4096);
        const ssize_t size = ::recv(m_fd, record.data(), record.size(), 0);
        return size < 0 ? std::string() : std::string(record.data(), static_cast<std::size_t>(size));
    }

private:
    int m_fd = -1;
};

void reportBrokenPipeline()
{
    FRAMEFLOW_LOG(LogLevel::Error) << "pipeline broken" << std::endl;
}

} // namespace

TEST(SysLogBuffer, SendsMessagesAtOrAboveTheThresholdAsSystemLogRecords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace over /dev";
    TestSupport::OverlayMounts mounts;
    if (auto refused = mounts.overlay({"/dev"}); !refused.empty())
        GTEST_SKIP() << refused;
    DevLogSocket devLog;
    if (auto refused = devLog.bind(); !refused.empty())
        GTEST_SKIP() << refused;

    const std::string name = "camera-stream-module-with-a-name-of-40ch";
    ASSERT_EQ(name.size(), 40u);
    Internal::LogInit(name, LogLevel::Info, false);
    // Must change nothing: with a Debug threshold, "below the threshold" would arrive as a record.
    Internal::LogInit("second-call", LogLevel::Debug, false);

    reportBrokenPipeline();
    std::clog << "a message without a level" << std::endl;
    FRAMEFLOW_LOG(LogLevel::Debug) << "below the threshold" << std::endl;
    FRAMEFLOW_LOG(LogLevel::Info) << "first info" << std::endl;
    // The level of a record must not carry over to the next message, so this one is dropped too.
    std::clog << "debug again after a record" << std::endl;
    std::clog << LogLevel::Info << "second info" << std::endl;

    // The 40-character name is expected cut to its first 31 characters.
    const std::string identity = name.substr(0, 31) + "[" + std::to_string(::getpid()) + "]: ";
    const std::string error = devLog.receive();
    EXPECT_EQ(error.rfind("<11>", 0), 0u) << error; // user facility, priority err
    EXPECT_NE(error.find(identity + "main reportBrokenPipeline:"), std::string::npos) << error;
    EXPECT_NE(error.find(" -- pipeline broken\n"), std::string::npos) << error;

    // Getting "first info" next also shows that the two messages before it were dropped. Its 14 is
    // facility 1 * 8 + priority 6.
    const std::string firstInfo = devLog.receive();
    EXPECT_EQ(firstInfo.rfind("<14>", 0), 0u) << firstInfo;
    EXPECT_NE(firstInfo.find(identity + "main "), std::string::npos) << firstInfo;
    EXPECT_NE(firstInfo.find(" -- first info\n"), std::string::npos) << firstInfo;

    const std::string secondInfo = devLog.receive();
    EXPECT_NE(secondInfo.find(identity + "second info\n"), std::string::npos) << secondInfo;
}
