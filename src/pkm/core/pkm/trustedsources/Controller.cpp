/*
 * Applies the policy for trusted sources on top of the database, the prompter and the user
 * manager. Operations take the recursive lock, change the store and then emit the matching signal
 * with the lock still held. Adding a source with a prompt is the exception: it drops the lock
 * while the administrator is asked and checks the store again afterwards. The two pseudo-sources
 * share one code path, driven by a table of member pointers.
 */
#include "trustedsources/Controller.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "package/PackageSource.h"
#include "trustedsources/ErrorCode.h"

namespace Core::TrustedSources {

// What one pseudo-source stands for: its flag in the store, the notice shown when it is refused,
// and the refusal.
struct Controller::PseudoSource {
    // Member pointers let setAllowed, addSource and refuse serve both pseudo-sources without
    // branching on which one it is. They are bound to m_database, m_prompter or this only at the
    // point of use.
    const std::string &keyId;
    bool (IDatabase::*allowed)();
    void (IDatabase::*setAllowed)(bool);
    boost::signals2::signal<void(bool)> Controller::*changed;
    bool (IPrompter::*notice)();
    ErrorCode refusal;
    const char *prohibited;
};

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

Common::Error error(ErrorCode code, const std::string &text)
{
    return {make_error_code(code), text};
}

} // namespace

Controller::Controller(IDatabase &database, IPrompter &prompter, Common::IUserManager &userManager)
    : m_database(database)
    , m_prompter(prompter)
    , m_userManager(userManager)
{
}

// Returns null for an ordinary certificate source, and callers use that to tell the two kinds
// apart. The entries are function statics, so the returned pointer stays valid.
const Controller::PseudoSource *Controller::pseudoSourceOf(const std::string &keyId)
{
    static const PseudoSource noSource{Core::PKM::NoSourceKeyId,
                                       &IDatabase::missingSourceAllowed,
                                       &IDatabase::setMissingSourceAllowed,
                                       &Controller::missingSourceAllowedChanged,
                                       &IPrompter::confirmPackagesWithoutSource,
                                       ErrorCode::PackagesWithoutSourceNotAllowed,
                                       ", but installing packages without source signature is prohibited"};
    static const PseudoSource webPwa{Core::PKM::WebPwaSourceKeyId,
                                     &IDatabase::webPwaSourceAllowed,
                                     &IDatabase::setWebPwaSourceAllowed,
                                     &Controller::webPwaSourceAllowedChanged,
                                     &IPrompter::confirmWebPwaSource,
                                     ErrorCode::SourceNotAllowed,
                                     ", but installing packages with PWA source signature is prohibited"};
    if (keyId == noSource.keyId)
        return &noSource;
    if (keyId == webPwa.keyId)
        return &webPwa;
    return nullptr;
}

bool Controller::missingSourceAllowed()
{
    const Lock lock(m_mutex);
    return m_database.missingSourceAllowed();
}

bool Controller::webPwaSourceAllowed()
{
    const Lock lock(m_mutex);
    return m_database.webPwaSourceAllowed();
}

std::vector<Source> Controller::sources()
{
    const Lock lock(m_mutex);
    return m_database.sources();
}

void Controller::addSource(const Source &source, bool showPrompt)
{
    const PseudoSource *pseudo = pseudoSourceOf(source.keyId);
    {
        const Lock lock(m_mutex);
        // Checked before anything else, so adding a stored source again raises no prompt, no
        // signal and no error.
        if (m_database.hasSource(source.keyId))
            return;
        // A pseudo-source whose flag is already on has nothing left to ask, so it is stored
        // directly even when a prompt was requested.
        if (!showPrompt || (pseudo && (m_database.*pseudo->allowed)())) {
            // The flag goes first, so its change is announced before sourceAdded. If it is already
            // on, setAllowed returns without a write or a signal.
            if (pseudo)
                setAllowed(*pseudo, true);
            store(source);
            return;
        }
    }
    // refuse always throws, so only certificate sources get as far as confirm. The lock was
    // released at the end of the block above, so other callers can proceed while the prompt is
    // open.
    if (pseudo)
        refuse(*pseudo);
    confirm(source);
    const Lock lock(m_mutex);
    // Someone else may have added it while the administrator was deciding.
    if (!m_database.hasSource(source.keyId))
        store(source);
}

void Controller::removeSource(const std::string &keyId)
{
    const Lock lock(m_mutex);
    if (!m_database.hasSource(keyId))
        return;
    // Read before the deletion, because the bindings disappear with the source and the subscribers
    // of sourceRemoved need them.
    const Source removed = m_database.source(keyId);
    m_database.removeSource(keyId);
    sourceRemoved(removed);
}

void Controller::bindPackageToSource(const std::string &packageId, const std::string &keyId)
{
    const Lock lock(m_mutex);
    // This check comes before the unbinding below, so an unknown key id leaves the package's
    // existing binding untouched.
    if (!m_database.hasSource(keyId))
        throw error(ErrorCode::SourceNotFound, "Source doesn't exist (keyid=" + keyId + ")");
    if (m_database.isPackageBound(packageId)) {
        // Binding to the same source again changes nothing and therefore emits nothing.
        if (m_database.packageSource(packageId).keyId == keyId)
            return;
        m_database.unbindPackage(packageId);
    }
    m_database.bindPackage(packageId, keyId);
    // Read from the store after the write, so the signal carries the new binding.
    sourceChanged(m_database.source(keyId));
}

void Controller::unbindPackageFromSource(const std::string &packageId)
{
    const Lock lock(m_mutex);
    if (!m_database.isPackageBound(packageId))
        return;
    // The key id has to be fetched while the binding still exists, since it is needed afterwards
    // to look up the source for the signal.
    const std::string former = m_database.packageSource(packageId).keyId;
    m_database.unbindPackage(packageId);
    sourceChanged(m_database.source(former));
}

void Controller::setMissingSourceAllowed(bool allowed)
{
    const Lock lock(m_mutex);
    // setAllowed expects the lock to be held. The dereference cannot hit null, because this key id
    // is one of the two that pseudoSourceOf recognises.
    setAllowed(*pseudoSourceOf(Core::PKM::NoSourceKeyId), allowed);
}

void Controller::setWebPwaSourceAllowed(bool allowed)
{
    const Lock lock(m_mutex);
    setAllowed(*pseudoSourceOf(Core::PKM::WebPwaSourceKeyId), allowed);
}

void Controller::checkAdministrator()
{
    if (!m_userManager.isCurrentUserAdministrator())
        throw error(ErrorCode::UserNotAuthorizedToManageTrustedSources,
                    "The current user does not have administrator rights");
}

// Called with the lock held.
void Controller::setAllowed(const PseudoSource &pseudo, bool allowed)
{
    if ((m_database.*pseudo.allowed)() == allowed)
        return;
    // Switching off removes the stored pseudo-source first, so subscribers get sourceRemoved
    // before the flag's own signal. Switching on does not store a source; addSource does that
    // separately.
    if (!allowed && m_database.hasSource(pseudo.keyId)) {
        const Source removed = m_database.source(pseudo.keyId);
        m_database.removeSource(pseudo.keyId);
        sourceRemoved(removed);
    }
    (m_database.*pseudo.setAllowed)(allowed);
    (this->*pseudo.changed)(allowed);
}

// Called with the lock held.
void Controller::store(const Source &source)
{
    m_database.addSource(source);
    sourceAdded(source);
}

// A pseudo-source is switched on by writing its flag, never by a prompt: the administrator only
// learns that it was refused.
void Controller::refuse(const PseudoSource &pseudo)
{
    // Comes first, so a user without administrator rights gets the authorization error and no
    // notice is shown.
    checkAdministrator();
    // The answer to the notice is ignored. A prompter failure reported as Common::Error is only
    // logged, so the caller still receives the refusal below.
    try {
        (m_prompter.*pseudo.notice)();
    } catch (const Common::Error &failure) {
        Common::Log(Common::LogLevel::Warning) << failure.what();
    }
    // For the key id ".no.source.apps" the text reads "Attempt to add .no.source.apps, but
    // installing packages without source signature is prohibited".
    throw error(pseudo.refusal, "Attempt to add " + pseudo.keyId + pseudo.prohibited);
}

void Controller::confirm(const Source &source)
{
    checkAdministrator();
    // Unlike in refuse, a prompter failure is not caught here. It reaches the caller of addSource
    // before anything is stored.
    if (!m_prompter.confirmAddSource(source))
        throw error(ErrorCode::SourceRejectedByAdministrator,
                    "The user rejected the request to add a new trusted source");
}

} // namespace Core::TrustedSources
