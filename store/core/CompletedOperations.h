#pragma once

#include "Operation.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Common {
class DBusClient;
}

namespace Core {

/// What one read of an application's completed operations found: the operations that could be
/// decoded, and every file read (also those that could not), which the reader deletes once it has
/// handed the operations over.
struct CompletedOperations {
    std::vector<Operation> operations;
    std::vector<std::filesystem::path> files;
};

/// <home>/.local/share/market/completed-operations/<application id>; touches no file.
std::filesystem::path completedOperationsDirectory(const std::filesystem::path &homeDirectory,
                                                   const std::string &applicationId);
/// The same under the daemon user's HOME; throws Common::Error Filesystem when HOME is unset.
std::filesystem::path completedOperationsDirectory(const Common::DBusClient &client);

/// Only a well-formed application id names a directory of its own: an empty one would name the
/// directory shared by every application, and "..", "/" and the like a place outside it.
bool hasCompletedOperationStorage(const std::string &applicationId);

} // namespace Core
