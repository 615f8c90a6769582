#pragma once

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace CallerTest {

/// The test's bus peer (bus-peer.py) in a process of its own, talked to through its standard
/// input and output.
class Peer {
public:
    Peer(const std::string &address, uid_t answeredUid, const std::string &answeredProgram)
    {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            const std::string uid = std::to_string(answeredUid);
            ::execl("/usr/bin/python3", "/usr/bin/python3", CALLER_TEST_BUS_PEER, address.c_str(), uid.c_str(),
                    answeredProgram.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        name = line();
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer()
    {
        end();
        ::close(m_output);
    }

    /// The peer's next line of output; empty when it ended or said nothing for thirty seconds.
    std::string line()
    {
        std::string text;
        char byte = 0;
        pollfd ready{m_output, POLLIN, 0};
        while (::poll(&ready, 1, 30000) == 1 && ::read(m_output, &byte, 1) == 1 && byte != '\n')
            text += byte;
        return text;
    }
    void send(const std::string &text) { EXPECT_EQ(::write(m_input, text.data(), text.size()), ssize_t(text.size())); }
    /// Closes the peer's input, which ends it and every child it made, and reaps it.
    void end()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

    std::string name;

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

} // namespace CallerTest
