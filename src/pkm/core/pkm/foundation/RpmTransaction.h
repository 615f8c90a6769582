#pragma once

#include "foundation/Rpm.h"

#include <memory>
#include <rpm/rpmts.h>

namespace Common::Rpm {

/// A transaction on the RPM database that holds librpm's database lock while any copy lives.
/// Nothing is committed unless run() is called.
class Transaction {
public:
    /// lockFlags: librpm's rpmtxnFlags (RPMTXN_WRITE to change the database).
    explicit Transaction(rpmtxnFlags lockFlags);

    void addFlags(rpmtransFlags flags);
    /// Prints librpm's hash marks and labels while the transaction runs.
    void showProgress();
    /// Adds the removal of an installed-package header as the database iterator hands it out.
    void addEraseElement(const HeaderHandle &header);
    /// Runs the transaction; problems that librpm counts are not failures.
    void run();

    /// The transaction set, for iterating over the database it locks.
    const std::shared_ptr<rpmts_s> &setHandle() const { return m_set; }

private:
    std::shared_ptr<rpmts_s> m_set;
    std::shared_ptr<rpmtxn_s> m_lock;
};

} // namespace Common::Rpm
