#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::StandIn {

/// A configuration that does not fit the stand-in; the message names the offending key.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The JSON configuration of one stand-in: where to record calls, how each method answers, and the
/// keys of the service itself. Unknown keys are refused so that a misspelt key never goes unnoticed.
class Settings {
public:
    /// Keys every stand-in understands.
    static constexpr std::string_view RecordKey = "record";
    static constexpr std::string_view MethodsKey = "methods";

    Settings() = default;
    /// `serviceKeys` are the keys the service reads itself, besides "record" and "methods".
    static Settings fromText(std::string_view text, const std::set<std::string> &serviceKeys = {});
    static Settings fromFile(const std::filesystem::path &file, const std::set<std::string> &serviceKeys = {});

    /// The JSON-lines file every call is appended to; none means calls are not recorded.
    std::optional<std::filesystem::path> recordFile() const;
    /// The value of a top-level key, or null when the key is absent.
    const boost::json::value *find(std::string_view key) const;
    /// A top-level string value, or `fallback` when the key is absent.
    std::string stringOr(std::string_view key, const std::string &fallback) const;

private:
    explicit Settings(boost::json::object root);

    boost::json::object m_root;
};

} // namespace Platform::StandIn
