#pragma once

#include "foundation/IUserManager.h"
#include "trustedsources/IDatabase.h"
#include "trustedsources/IPrompter.h"
#include "trustedsources/Source.h"

#include <boost/signals2/signal.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace Core::TrustedSources {

/// The rules of the trusted sources: who must confirm a new source, how packages are bound to
/// sources, and what the two policy flags mean. The pseudo-sources ".no.source.apps" and
/// ".web.pwa.apps" stand for the flags: adding one switches its flag on, switching a flag off
/// removes it. Failures are Common::Error with a trusted-sources code. Every change is announced
/// after the store write it reports, on the thread that made it.
class Controller {
public:
    Controller(IDatabase &database, IPrompter &prompter, Common::IUserManager &userManager);
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    boost::signals2::signal<void(bool)> missingSourceAllowedChanged;
    boost::signals2::signal<void(bool)> webPwaSourceAllowedChanged;
    /// The source as the caller gave it.
    boost::signals2::signal<void(const Source &)> sourceAdded;
    /// The source with the packages that were bound to it: the seam through which the package
    /// manager removes those packages.
    boost::signals2::signal<void(const Source &)> sourceRemoved;
    /// The source with its bindings after the change.
    boost::signals2::signal<void(const Source &)> sourceChanged;

    bool missingSourceAllowed();
    bool webPwaSourceAllowed();
    std::vector<Source> sources();
    /// Nothing happens for a stored key id. With `showPrompt` a new certificate source needs an
    /// administrator's confirmation, and a pseudo-source whose flag is off is refused after a notice
    /// to the administrator; without it the source is stored (a pseudo-source's flag switched on).
    void addSource(const Source &source, bool showPrompt);
    /// A source that is not stored is no failure.
    void removeSource(const std::string &keyId);
    /// Moves a package bound elsewhere; SourceNotFound for a key id that is not stored.
    void bindPackageToSource(const std::string &packageId, const std::string &keyId);
    /// A package that is not bound is no failure.
    void unbindPackageFromSource(const std::string &packageId);
    void setMissingSourceAllowed(bool allowed);
    void setWebPwaSourceAllowed(bool allowed);
    /// UserNotAuthorizedToManageTrustedSources when the device's current user is no administrator.
    void checkAdministrator();

private:
    struct PseudoSource;

    static const PseudoSource *pseudoSourceOf(const std::string &keyId);
    void setAllowed(const PseudoSource &pseudo, bool allowed);
    void store(const Source &source);
    [[noreturn]] void refuse(const PseudoSource &pseudo);
    void confirm(const Source &source);

    // Calls come from the bus thread (properties) and the request worker (methods); each one's
    // reads and writes of the store must not interleave with another's. A prompt is waited for
    // outside the lock, so that a slow administrator holds up nobody else. Recursive, because a
    // subscriber may call back on the thread that emits.
    std::recursive_mutex m_mutex;
    IDatabase &m_database;
    IPrompter &m_prompter;
    Common::IUserManager &m_userManager;
};

} // namespace Core::TrustedSources
