/*
 * Turns a profile's numeric value into a concrete rule set and keeps it behind the common base
 * class. The choice is made once, in the constructor; afterwards only the developer-mode switch
 * can be changed through this class.
 */
#include "validator/Config.h"

#include "validator/ConfigAntivirus.h"
#include "validator/ConfigAuth.h"
#include "validator/ConfigExtended.h"
#include "validator/ConfigMDM.h"
#include "validator/ConfigMarket.h"
#include "validator/ConfigPwa.h"
#include "validator/ConfigRegular.h"
#include "validator/ConfigSystemApp.h"

#include <functional>
#include <map>

namespace Validator {
namespace {

using RuleSetFactory = std::function<std::shared_ptr<Configuration::ConfigBase>()>;

// Gives the differently typed rule sets one callable type, so that they fit into a single map.
template <typename RuleSet>
RuleSetFactory factory()
{
    return [] { return std::make_shared<RuleSet>(); };
}

// A value without an entry silently selects the regular rules.
std::shared_ptr<Configuration::ConfigBase> makeRuleSet(int profileValue)
{
    // The map holds factories and not finished objects, so only the chosen rule set is built. That
    // matters because building one reads the developer-mode file in ConfigBase's constructor.
    const std::map<int, RuleSetFactory> factories{
        {0, factory<Configuration::ConfigRegular>()},   {1, factory<Configuration::ConfigExtended>()},
        {2, factory<Configuration::ConfigMDM>()},       {4, factory<Configuration::ConfigAuth>()},
        {3, factory<Configuration::ConfigAntivirus>()}, {5, factory<Configuration::ConfigMarket>()},
        {6, factory<Configuration::ConfigSystemApp>()}, {7, factory<Configuration::ConfigPwa>()},
    };
    const auto entry = factories.find(profileValue);
    if (entry == factories.end())
        return std::make_shared<Configuration::ConfigRegular>();
    return entry->second();
}

} // namespace

Config::Config(const Profile &profile)
    : m_rules(makeRuleSet(profile.value()))
{
}

void Config::setValidationEnabled(bool enabled)
{
    // Changes the rule set object itself, so Config copies that already exist see the new value
    // too.
    m_rules->setValidationEnabled(enabled);
}

} // namespace Validator
