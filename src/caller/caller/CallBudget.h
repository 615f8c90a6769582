#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Caller {

/// What the calls of each sender that one bus connection of a service has read and not yet done with
/// may hold together: the calls queued for the main thread, the one being served and those kept for a
/// delayed reply. A sender past its share has its further calls refused, so that no caller makes the
/// service hold unbounded memory and no caller's calls stop the service reading the others'. Thread-safe:
/// calls are taken on the connection's thread and given back wherever their last copy goes.
class CallBudget {
public:
    struct Limits {
        /// What one sender's calls may hold, in bytes of their messages, and how many they may be.
        std::int64_t senderBytes = 4 << 20;
        int senderCalls = 256;
        /// What all senders' calls may hold; past it only a sender holding nothing gets a small call in,
        /// so that a flood of many connections still leaves room for a caller that waits for one answer.
        std::int64_t totalBytes = 16 << 20;
        std::int64_t newcomerBytes = 64 << 10;
    };

    CallBudget();
    explicit CallBudget(const Limits &limits);

    /// Whether a call of `bytes` from `sender` (its unique bus name) may be taken; a taken call counts
    /// until it is given back.
    bool take(const std::string &sender, std::int64_t bytes);
    void giveBack(const std::string &sender, std::int64_t bytes);

private:
    struct Held {
        std::int64_t bytes = 0;
        int calls = 0;
    };

    const Limits m_limits;
    std::mutex m_mutex;
    std::unordered_map<std::string, Held> m_held;
    std::int64_t m_total = 0;
};

} // namespace Caller
