#pragma once

#include "support/Process.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

/// The lines that `rpm -qp --qf <format>` prints for a package file: the oracle that the RPM
/// readers are checked against.
inline std::vector<std::string> rpmQuery(const std::filesystem::path &package, const std::string &format)
{
    const auto result = Process::run({"rpm", "-qp", "--nosignature", "--qf", format, package.string()});
    if (result.exitCode != 0)
        throw std::runtime_error("rpm -qp failed: " + result.err);
    std::vector<std::string> lines;
    std::istringstream stream(result.out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace TestSupport
