#pragma once

// What the install tests do with this build's install rules and read of the installed files.

#include "support/Process.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace InstallTests {

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The values of `key` in a key file (unit, activation file), in order.
inline std::vector<std::string> valuesOf(const std::filesystem::path &file, const std::string &key)
{
    std::istringstream in(readFile(file));
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

/// `cmake --install` of this build tree with the given prefix, into DESTDIR when one is given.
inline TestSupport::ProcessResult installTree(const std::string &prefix,
                                              const std::optional<std::string> &destdir = std::nullopt)
{
    TestSupport::Process::Options options;
    options.env["DESTDIR"] = destdir;
    return TestSupport::Process::run({TALVOR_CMAKE_COMMAND, "--install", TALVOR_BUILD_DIR, "--prefix", prefix},
                                     options);
}

/// Whether the machine has `program` on its search path.
inline bool hasProgram(const std::string &program)
{
    return TestSupport::Process::run({"sh", "-c", "command -v " + program}).exitCode == 0;
}

} // namespace InstallTests
