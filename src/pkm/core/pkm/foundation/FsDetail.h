#pragma once

#include "foundation/Error.h"
#include "common/Log.h"

#include <exception>
#include <filesystem>
#include <string>

/// Internals shared by the source files of the file-system helpers.
namespace Common::Fs::Detail {

/// Throws a Common::Error with code Filesystem.
[[noreturn]] void fail(const std::string &message);

/// Creates the missing parents of a path (none for a bare name); throws the standard library's error.
void createParentDirectories(const std::filesystem::path &path);

/// Runs a standard-library operation; its failure is logged at the given level with its own text
/// and raised again as a Filesystem error with the message.
template <typename Operation>
auto guarded(LogLevel logLevel, const std::string &message, Operation &&operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const std::exception &e) {
        Log(logLevel) << e.what();
        fail(message);
    }
}

template <typename Operation>
auto guarded(const std::string &message, Operation &&operation) -> decltype(operation())
{
    return guarded(LogLevel::Error, message, std::forward<Operation>(operation));
}

} // namespace Common::Fs::Detail
