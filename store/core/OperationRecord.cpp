/*
 * Turns an operation into a Boost binary archive and back. readFile() checks the size, loads the
 * whole file and passes the bytes to read(), which decodes them through a MemoryBuffer without
 * copying them first.
 */
#include "OperationRecord.h"

#include "BoundedBinaryIArchive.h"

#include <boost/archive/binary_oarchive.hpp>
#include <fstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace Core::OperationRecord {
namespace {

/// Reads the given bytes in place; in_avail() is what is left of them.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::string_view bytes)
    {
        // setg() wants non-const pointers; the bytes are only read, and must outlive the buffer.
        char *begin = const_cast<char *>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

} // namespace

void write(std::ostream &out, const Operation &operation)
{
    boost::archive::binary_oarchive archive(out);
    archive << operation;
}

Operation read(std::string_view bytes)
{
    MemoryBuffer buffer(bytes);
    BoundedBinaryIArchive archive(buffer);
    Operation operation;
    archive >> operation;
    return operation;
}

Operation readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    // A failed open has already set failbit, so this call itself throws for a missing file.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    // Checked before the allocation; exactly 1048576 bytes still pass.
    if (size > MaxFileSize)
        throw std::length_error("completed operation file of " + std::to_string(size) + " bytes");
    in.seekg(0);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return read(bytes);
}

} // namespace Core::OperationRecord
