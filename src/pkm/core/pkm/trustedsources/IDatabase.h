#pragma once

#include "trustedsources/Source.h"

#include <string>
#include <vector>

namespace Core::TrustedSources {

/// The persistent trusted sources: sources, the package bound to each, and the two policy flags.
/// Every failure is a Common::Error with the trusted-sources code Internal.
class IDatabase {
public:
    virtual ~IDatabase() = default;

    virtual bool missingSourceAllowed() = 0;
    virtual bool webPwaSourceAllowed() = 0;
    virtual void setMissingSourceAllowed(bool allowed) = 0;
    virtual void setWebPwaSourceAllowed(bool allowed) = 0;
    /// Stores the key id and subject; a key id already stored keeps its subject.
    virtual void addSource(const Source &source) = 0;
    /// Deletes the source together with its bindings.
    virtual void removeSource(const std::string &keyId) = 0;
    virtual bool hasSource(const std::string &keyId) = 0;
    virtual Source source(const std::string &keyId) = 0;
    virtual Source packageSource(const std::string &packageId) = 0;
    virtual void bindPackage(const std::string &packageId, const std::string &keyId) = 0;
    virtual void unbindPackage(const std::string &packageId) = 0;
    virtual bool isPackageBound(const std::string &packageId) = 0;
    /// All sources, by subject in descending order.
    virtual std::vector<Source> sources() = 0;
};

} // namespace Core::TrustedSources
