/*
 * Walks the installed package headers of an RPM database, handing them to a visitor as Readers.
 */
#include "foundation/RpmDatabaseIterator.h"

namespace Common::Rpm {

DatabaseIterator::DatabaseIterator(const Transaction &transaction)
{
    readConfigFiles();
    // The iterator keeps the transaction set it reads from alive.
    m_iterator.reset(rpmtsInitIterator(transaction.setHandle().get(), RPMDBI_PACKAGES, nullptr, 0),
                     [set = transaction.setHandle()](rpmdbMatchIterator handle) { rpmdbFreeIterator(handle); });
}

void DatabaseIterator::forEach(const std::function<bool(const Reader &)> &visit)
{
    // The position lives in m_iterator, so a call after an early stop continues with the next
    // header.
    while (Header header = rpmdbNextIterator(m_iterator.get())) {
        if (visit(Reader(header)))
            return;
    }
}

} // namespace Common::Rpm
