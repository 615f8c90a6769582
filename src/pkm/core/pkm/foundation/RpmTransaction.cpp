#include "foundation/RpmTransaction.h"

#include "foundation/Error.h"

#include <cstdint>
#include <rpm/rpmcli.h>
#include <rpm/rpmlib.h>

namespace Common::Rpm {
namespace {

// rpmShowProgress reads its flags from the callback data: hash marks (2) and labels (16).
constexpr intptr_t kProgressFlags = INSTALL_HASH | INSTALL_LABEL;

} // namespace

Transaction::Transaction(rpmtxnFlags lockFlags)
{
    readConfigFiles();
    m_set.reset(rpmtsCreate(), rpmtsFree);
    rpmtsSetRootDir(m_set.get(), nullptr);
    rpmtxn lock = rpmtxnBegin(m_set.get(), lockFlags);
    if (!lock)
        throw Error(ErrorCode::Internal, "Couldn't begin rpm transaction");
    // The lock keeps the set alive, so it is always ended before the set is freed.
    m_lock.reset(lock, [set = m_set](rpmtxn handle) { rpmtxnEnd(handle); });
}

void Transaction::addFlags(rpmtransFlags flags)
{
    rpmtsSetFlags(m_set.get(), static_cast<rpmtransFlags>(rpmtsFlags(m_set.get()) | flags));
}

void Transaction::showProgress()
{
    rpmtsSetNotifyCallback(m_set.get(), rpmShowProgress, reinterpret_cast<void *>(kProgressFlags));
}

void Transaction::addEraseElement(const HeaderHandle &header)
{
    if (rpmtsAddEraseElement(m_set.get(), header.get(), 0) != 0)
        throw Error(ErrorCode::Internal, "Couldn't add erase element to the RPM transaction");
}

void Transaction::run()
{
    if (rpmtsRun(m_set.get(), nullptr, RPMPROB_FILTER_NONE) < 0)
        throw Error(ErrorCode::Internal, "Couldn't run rpm transaction");
}

} // namespace Common::Rpm
