#pragma once

#include "Operation.h"

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string_view>

namespace Core {

/// The completed-operation file of an operation: one Boost binary archive (with its header) holding
/// the operation as an object.
namespace OperationRecord {

/// Larger files are refused unread: a record holds a few ids, names and paths.
constexpr std::size_t MaxFileSize = 1024 * 1024;

/// Throws std::exception when the stream fails.
void write(std::ostream &out, const Operation &operation);

/// The operation that the bytes hold, with the callback that does nothing. Throws std::exception when
/// they are not one record; no string is sized beyond the bytes given.
Operation read(std::string_view bytes);

/// Reads the file whole, then decodes it. Throws std::exception when it cannot be read, is larger
/// than MaxFileSize or is not one record.
Operation readFile(const std::filesystem::path &file);

} // namespace OperationRecord
} // namespace Core
