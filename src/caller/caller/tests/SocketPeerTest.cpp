#include "caller/SocketPeer.h"
#include "caller/tests/Children.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Caller::Refusal;
using Caller::SocketPeer;

namespace {

// Asked of the socket beside the code under test: SO_PEERPIDFD, which this system's headers lack.
bool kernelGivesPeerPidfds(int fd)
{
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, 77, &pidfd, &length) != 0)
        return false;
    ::close(pidfd);
    return true;
}

} // namespace

// The peer is the process that connected, held from accept: it may run another program since, which
// the facts read now show beside the one it ran at accept, and once it has ended it has no facts.
TEST(SocketPeer, PinsTheProcessThatConnectedAndKeepsTheProgramItRanAtAccept)
{
    CallerTest::ConnectingChild connecting;
    const SocketPeer peer(connecting.accepted());
    ASSERT_TRUE(peer.credentials());
    EXPECT_EQ(peer.credentials()->pid, connecting.pid());
    EXPECT_EQ(peer.credentials()->uid, ::geteuid());
    EXPECT_EQ(peer.pinned(), kernelGivesPeerPidfds(connecting.accepted()));
    const std::string testProgram = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(peer.programAtAccept(), testProgram);

    connecting.runShell();
    const Caller::Identity running = peer.now();
    ASSERT_TRUE(running.facts) << running.reason;
    EXPECT_EQ(running.facts->executable, fs::canonical("/bin/sh").string());
    EXPECT_EQ(peer.programAtAccept(), testProgram);

    connecting.end();
    const Caller::Identity ended = peer.now();
    EXPECT_EQ(ended.refusal, Refusal::NoSuchProcess) << ended.reason;
    EXPECT_FALSE(ended.facts);
}

TEST(SocketPeer, HasNoProcessForADescriptorWithoutAPeer)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const SocketPeer peer(pipe[0]);
    EXPECT_FALSE(peer.credentials());
    EXPECT_FALSE(peer.pinned());
    EXPECT_EQ(peer.programAtAccept(), "");
    EXPECT_EQ(peer.now().refusal, Refusal::NoProcessId);
    ::close(pipe[0]);
    ::close(pipe[1]);
}
