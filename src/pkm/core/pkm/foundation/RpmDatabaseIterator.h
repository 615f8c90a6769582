#pragma once

#include "foundation/RpmReader.h"
#include "foundation/RpmTransaction.h"

#include <functional>
#include <memory>
#include <rpm/rpmdb.h>

namespace Common::Rpm {

/// Iterates over all installed packages of a transaction's database, in database order.
class DatabaseIterator {
public:
    explicit DatabaseIterator(const Transaction &transaction);

    /// Calls the visitor with a reader over each installed header until it returns true. The
    /// reader is valid only during that call.
    void forEach(const std::function<bool(const Reader &)> &visit);

private:
    std::shared_ptr<rpmdbMatchIterator_s> m_iterator;
};

} // namespace Common::Rpm
