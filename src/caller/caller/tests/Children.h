#pragma once

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace CallerTest {

/// A child process whose facts a test reads while it is stopped; killed and reaped with the object.
class Child {
public:
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { end(); }

    pid_t pid() const { return m_pid; }

    /// Waits until the child stopped itself; it failed the test when it ended instead.
    void waitUntilStopped()
    {
        int status = 0;
        ASSERT_EQ(::waitpid(m_pid, &status, WUNTRACED), m_pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with status " << status;
    }

    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

protected:
    Child() = default;

    pid_t m_pid = -1;
};

/// A child that runs `argv` and stops itself (SIGSTOP) once it is what the test reads.
class StoppedChild : public Child {
public:
    explicit StoppedChild(const std::vector<std::string> &argv)
    {
        std::vector<char *> pointers;
        for (const std::string &argument : argv)
            pointers.push_back(const_cast<char *>(argument.c_str()));
        pointers.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        waitUntilStopped();
    }
};

/// A child connected to a socket the test listens on, the accepted end held by the test. Once let go
/// it hands the connection to a child of its own, which keeps it open until the object goes, and
/// runs the shell, which stops itself: the process the kernel names as the peer then runs another
/// program than it did at connecting.
class ConnectingChild : public Child {
public:
    ConnectingChild() { start(); }
    ~ConnectingChild()
    {
        end();
        // The connection's keeper ends as its pipe closes.
        for (int fd : {m_accepted, m_listener, m_go, m_keeper}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    /// The test's end of the connection.
    int accepted() const { return m_accepted; }

    /// Lets the child run the shell and waits until that stopped itself.
    void runShell()
    {
        ASSERT_EQ(::write(m_go, "g", 1), 1);
        waitUntilStopped();
    }

private:
    void start()
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        static int count = 0;
        const std::string name = "caller-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        std::copy(name.begin(), name.end(), address.sun_path + 1); // abstract: nothing on disk
        const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(m_listener, 1), 0);
        int go[2];
        int keeper[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(keeper, O_CLOEXEC), 0);

        m_pid = ::fork();
        if (m_pid == 0) {
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(connection, reinterpret_cast<sockaddr *>(&address), length) != 0)
                ::_exit(126);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(126);
            if (::fork() == 0) {
                ::close(keeper[1]);
                while (::read(keeper[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            ::execl("/bin/sh", "/bin/sh", "-c", "kill -STOP $$", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(go[0]);
        ::close(keeper[0]);
        m_go = go[1];
        m_keeper = keeper[1];
        m_accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_accepted, 0) << std::strerror(errno);
    }

    int m_listener = -1;
    int m_accepted = -1;
    int m_go = -1;
    int m_keeper = -1;
};

} // namespace CallerTest
