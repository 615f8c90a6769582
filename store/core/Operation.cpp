/*
 * Gives each new operation a random UUID and a callback that does nothing, so setStatus() can call
 * it before one is set.
 */
#include "Operation.h"

#include "BoundedBinaryIArchive.h"

#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace Core {

Operation::Operation()
    : m_id(boost::uuids::to_string(boost::uuids::random_generator()()))
    , m_callback([](const Operation &) {})
{
}

void Operation::setStatus(int32_t status)
{
    m_status = status;
    m_callback(*this);
}

template <typename Archive>
void Operation::serialize(Archive &archive, unsigned /*version*/)
{
    // The order is the file format: writing and reading both run this line, so moving a field
    // makes existing files unreadable.
    archive &m_id &m_type &m_status &m_error &m_initiator &m_packageId &m_packagePath;
}

template void Operation::serialize(boost::archive::binary_oarchive &, unsigned);
template void Operation::serialize(BoundedBinaryIArchive &, unsigned);

} // namespace Core
