#pragma once

#include <cstdint>
#include <string>

namespace Core::PKM {

/// Ties a package-relative directory (source) to a system directory (target, ending with "/").
class Mapping {
public:
    Mapping(std::string source, std::string target, std::int32_t sourceType, std::int32_t targetType)
        : m_source(std::move(source))
        , m_target(std::move(target))
        , m_sourceType(sourceType)
        , m_targetType(targetType)
    {
    }

    const std::string &source() const { return m_source; }
    const std::string &target() const { return m_target; }
    /// 1: the files of the source must be installed as real copies; 0: links will do.
    std::int32_t sourceType() const { return m_sourceType; }
    /// 1: the target belongs to the package alone and goes with it; 0: a shared system directory.
    std::int32_t targetType() const { return m_targetType; }

    bool operator==(const Mapping &) const = default;

private:
    std::string m_source;
    std::string m_target;
    std::int32_t m_sourceType;
    std::int32_t m_targetType;
};

} // namespace Core::PKM
