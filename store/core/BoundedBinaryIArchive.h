#pragma once

#include <boost/archive/binary_iarchive_impl.hpp>
#include <string>

namespace Core {

/// Boost's binary input archive, byte for byte, except that a string may not claim more bytes than
/// are left to read: the stock archive sizes the string from its length field before reading it, so
/// a few crafted bytes could make it allocate and zero gigabytes. A longer claim throws
/// boost::archive::archive_exception (input_stream_error) before anything is allocated.
class BoundedBinaryIArchive
    : public boost::archive::binary_iarchive_impl<BoundedBinaryIArchive, char, std::char_traits<char>> {
public:
    /// Reads from the buffer, whose in_avail() must be the exact number of bytes left (as for a
    /// buffer over memory); the archive header is read and checked here.
    explicit BoundedBinaryIArchive(std::streambuf &buffer);

    using binary_iarchive_impl::load;
    void load(std::string &text);
};

} // namespace Core
