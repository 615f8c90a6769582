/*
 * Runs a helper program on a bus and reads back the calls it records, one JSON object per line.
 * The constructor writes the configuration, starts the process and returns only once the bus name
 * is owned, so a test can call the program right away. records() reads the file anew each time,
 * and waitForRecords() polls it. stop() and the destructor first resume a paused program, since a
 * stopped process acts on SIGTERM only after SIGCONT.
 */
#include "support/StandIn.h"

#include "support/BusNames.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace TestSupport {
namespace {

std::string withRecordFile(const std::string &config, const fs::path &records)
{
    json::value root = json::parse(config);
    json::object &object = root.as_object();
    // A "record" key given by the caller stays as it is; a configuration that isn't a JSON object
    // makes as_object() throw.
    if (!object.contains("record"))
        object["record"] = records.string();
    return json::serialize(root);
}

} // namespace

fs::path StandIn::programPath(const std::string &program)
{
    return fs::path(TALVOR_STANDIN_DIR) / program;
}

StandIn::StandIn(const std::string &program, const std::string &address, const std::string &busName,
                 const std::string &config)
    : m_dir("standin-" + program)
    , m_records(m_dir / "records.jsonl")
{
    const fs::path configFile = m_dir.write("config.json", withRecordFile(config, m_records));
    const std::string logFile = (m_dir / "standin.log").string();
    m_process = std::make_unique<Process>(
        std::vector<std::string>{programPath(program).string(), "--config", configFile.string(), "--address", address},
        Process::Options{}, logFile, logFile);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waitForNameOwner(address, busName, std::chrono::milliseconds(50))) {
        // Checked in each round, so that a program that dies at start is reported with its log
        // promptly, not after the ten seconds.
        if (!m_process->running())
            throw std::runtime_error(program + " exited: " + log());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(program + " did not take " + busName + ": " + log());
    }
}

StandIn::~StandIn()
{
    // The members are destroyed after this in reverse order, so the process is ended before its
    // folder is removed.
    resume();
}

std::vector<json::object> StandIn::records() const
{
    std::vector<json::object> result;
    // If there is no file yet, the stream fails and the result is empty.
    std::ifstream in(m_records);
    std::string line;
    // A line without its newline is still being written; it is read on the next call.
    while (std::getline(in, line) && !in.eof())
        result.push_back(json::parse(line).as_object());
    return result;
}

std::vector<json::object> StandIn::waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Reading comes before the time check, so even a zero timeout looks once; the result may
        // hold more than `count` calls.
        auto result = records();
        if (result.size() >= count)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("expected " + std::to_string(count) + " recorded calls, got " +
                                     std::to_string(result.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int StandIn::stop()
{
    resume();
    return m_process->stop(SIGTERM);
}

void StandIn::pause()
{
    if (!m_paused && ::kill(m_process->pid(), SIGSTOP) != 0)
        throw std::runtime_error("couldn't pause the stand-in: " + std::string(std::strerror(errno)));
    m_paused = true;
}

void StandIn::resume()
{
    if (m_paused)
        ::kill(m_process->pid(), SIGCONT);
    m_paused = false;
}

std::string StandIn::log() const
{
    std::ifstream in(m_dir / "standin.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace TestSupport
