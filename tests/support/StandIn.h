#pragma once

#include "support/Process.h"
#include "support/TempDir.h"

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

/// One platform stand-in program (built into <build>/platform/bin) serving its name on a private bus
/// for a test. Every call it receives is recorded; records() reads them back in order.
class StandIn {
public:
    /// Starts `program` on the bus at `address` with the JSON configuration `config` (its "record" key
    /// is filled in unless given) and waits until it owns `busName`; throws with its log when it
    /// exits or does not get there in time.
    StandIn(const std::string &program, const std::string &address, const std::string &busName,
            const std::string &config = "{}");
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    /// Stops the program with SIGTERM.
    ~StandIn();

    /// Where the stand-in programs are.
    static std::filesystem::path programPath(const std::string &program);

    /// The calls recorded so far, oldest first.
    std::vector<boost::json::object> records() const;
    /// Waits until at least `count` calls are recorded and returns all of them; throws on time-out.
    std::vector<boost::json::object> waitForRecords(std::size_t count,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Sends SIGTERM and returns the exit code.
    int stop();
    /// Freezes the program (SIGSTOP): a call to it waits until resume(), so that a test holds its
    /// caller at one step for as long as it needs to look, where a scripted delay would guess.
    void pause();
    /// Lets a paused program go on; the destructor does it too.
    void resume();
    /// What the program wrote on its standard output and error.
    std::string log() const;

private:
    TempDir m_dir;
    std::filesystem::path m_records;
    std::unique_ptr<Process> m_process;
    bool m_paused = false;
};

} // namespace TestSupport
