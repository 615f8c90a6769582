#include "validator/ConfigMarket.h"

namespace Configuration {

ConfigMarket::ConfigMarket()
{
    m_profileName = "market";
    m_exclusiveCapability = "";
    m_allowedPaths.add(std::regex(R"(^\/etc\/trusted-sources\/.+\.pem$)"));
    m_permissions.add("Market");
    m_allowedLibraries.add("libmarket.so.0");
}

} // namespace Configuration
