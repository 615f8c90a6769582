#pragma once

#include "trustedsources/Source.h"

namespace Core::TrustedSources {

/// The way to ask an administrator about trusted sources. Failures to ask are Common::Error.
class IPrompter {
public:
    virtual ~IPrompter() = default;

    /// Tells that packages without a source signature are not allowed; the answer means nothing.
    virtual bool confirmPackagesWithoutSource() = 0;
    /// Tells that web applications are not allowed; the answer means nothing.
    virtual bool confirmWebPwaSource() = 0;
    /// True when the administrator accepts the source as trusted.
    virtual bool confirmAddSource(const Source &source) = 0;
};

} // namespace Core::TrustedSources
