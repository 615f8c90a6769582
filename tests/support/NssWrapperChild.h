#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace TestSupport {

/// Runs a part of a test binary again in a child process that sees only the given user and group
/// databases (through nss_wrapper), for code that looks users and groups up. Parts are defined at
/// namespace scope; in the child started for one, it runs before GoogleTest starts, writes its
/// answer to standard output and exits.
class NssWrapperChild {
public:
    using Part = std::function<std::string()>;

    /// Registers the part under the name and returns true; in the child started for that name it
    /// runs the part instead (an exception becomes the answer "exception: " and its text).
    static bool define(const std::string &name, const Part &part);

    /// Runs the named part in a child that sees the passwd and group files and returns its answer;
    /// a child that does not end well fails the calling test.
    static std::string run(const std::string &name, const std::filesystem::path &passwd,
                           const std::filesystem::path &group);

    /// For a test that needs users and groups of its own: in the usual run it runs the test (named
    /// "Suite.Test") again in a child that sees the passwd and group texts, checks that it passed and
    /// gives false; in that child it gives true, and the test goes on there.
    static bool rerunTest(const std::string &test, const std::string &passwd, const std::string &group);
};

}  // namespace TestSupport
