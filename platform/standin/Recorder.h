#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>

namespace Platform::StandIn {

/// Appends one JSON object per line to the record file, written and flushed whole per call so that a
/// test reading the file at any moment sees complete lines only (plus, at worst, none of the last).
class Recorder {
public:
    /// Without a file nothing is recorded.
    explicit Recorder(std::optional<std::filesystem::path> file);
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder();

    /// Throws std::system_error when the line cannot be written.
    void record(const boost::json::object &entry);

private:
    int m_fd = -1;
    std::filesystem::path m_file;
};

} // namespace Platform::StandIn
