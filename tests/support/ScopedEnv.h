#pragma once

#include <optional>
#include <string>

namespace TestSupport {

/// Sets (or unsets) one environment variable for its lifetime and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string> &value);
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace TestSupport
