/*
 * Builds the Boost archive templates for this archive class and replaces how a string is loaded,
 * checking its claimed length against the bytes left.
 */
#include "BoundedBinaryIArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <cstddef>

// The library instantiates these only for its own archives.
namespace boost::archive {
template class detail::archive_serializer_map<Core::BoundedBinaryIArchive>;
template class basic_binary_iprimitive<Core::BoundedBinaryIArchive, char, std::char_traits<char>>;
template class basic_binary_iarchive<Core::BoundedBinaryIArchive>;
template class binary_iarchive_impl<Core::BoundedBinaryIArchive, char, std::char_traits<char>>;
} // namespace boost::archive

namespace Core {

BoundedBinaryIArchive::BoundedBinaryIArchive(std::streambuf &buffer)
    : binary_iarchive_impl(buffer, 0)
{
    // Flags of 0 do not include no_header, so the archive header is read and checked.
    init(0);
}

void BoundedBinaryIArchive::load(std::string &text)
{
    std::size_t length = 0;
    load(length);
    // With 12 bytes left, a length of 12 is read and one of 13 throws. A negative in_avail means
    // that nothing can be read, and is tested before the cast would turn it into a huge number.
    const std::streamsize left = m_sb.in_avail();
    if (left < 0 || length > static_cast<std::size_t>(left))
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
    text.resize(length);
    if (length > 0)
        load_binary(text.data(), length);
}

} // namespace Core
