/*
 * Adds one permission, one library and a certificate location to the regular rules.
 */
#include "validator/ConfigMarket.h"

namespace Configuration {

using Pattern = MatchList::Pattern;

ConfigMarket::ConfigMarket()
{
    m_profileName = "market";
    m_exclusiveCapability = "";
    // The .+ demands a name before ".pem".
    m_allowedPaths.add(Pattern{R"(^\/etc\/trusted-sources\/.+\.pem$)"});
    m_permissions.add("Market");
    m_allowedLibraries.add("libmarket.so.0");
}

} // namespace Configuration
