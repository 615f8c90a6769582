#pragma once

#include "validator/Message.h"

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Validator {

/// The message log of one validation run: prints each distinct message once to standard error,
/// remembers whether errors or criticals were logged since the last verdict, and keeps the flags
/// through which validators tell each other what they have seen.
class Logger {
public:
    /// The flag keys; no other key exists.
    enum Flag : unsigned {
        DesktopFileSeen = 0,
        QmlOnlyApplication = 1,
        KvardaApplicationType = 2,
        NoSandboxSection = 3,
        ElfFileSeen = 4,
        MainBinaryExecutable = 5,
        MainBinarySeen = 6,
        KvardaImported = 7,
        LibcStartMainSymbol = 8,
        MainSymbol = 9,
        OtherSymbol = 10,
        RpathRequired = 11,
        RpathPresent = 12,
        RpathValid = 13,
    };

    Logger();

    /// Builds message `id` of the set and records it; a message that cannot be built becomes the
    /// INFO fallback, so a catalogue fault never interrupts a validator.
    template <MessageBuilder Builder>
    void log(unsigned id, const std::vector<std::string_view> &args = {})
    {
        record(build(Builder, id, args));
    }

    /// Writes one message to standard error with its level prefix.
    static void print(const Message &message);

    bool hasErrors() const { return m_hasErrors; }
    bool hasCriticals() const { return m_hasCriticals; }
    /// The verdict: a critical always fails, an error only while validation is enabled.
    bool failed(bool validationEnabled) const { return m_hasCriticals || (m_hasErrors && validationEnabled); }
    /// Clears both markers; printed messages and flags stay for the whole run.
    void resetStatus();

    /// Process-wide; set before validation starts.
    static void setColored(bool colored);

    void setFlag(const unsigned &key, bool value);
    bool getFlag(const unsigned &key) const;

private:
    static Message build(MessageBuilder builder, unsigned id, const std::vector<std::string_view> &args);
    void record(const Message &message);

    std::unordered_set<Message> m_printed;
    std::unordered_map<unsigned, bool> m_flags;
    bool m_hasErrors = false;
    bool m_hasCriticals = false;

    static inline std::atomic<bool> s_colored = false;
};

} // namespace Validator
