/*
 * Loads the desktop file with the Boost INI parser, picks out the capabilities group and compares
 * its keys and semicolon-separated values with a fixed table. A file the parser rejects is logged
 * through the desktop message set, while findings inside the group go to the capabilities set. A
 * file without the group logs nothing.
 */
#include "validator/DesktopCapabilities.h"

#include "validator/messages/CapabilitiesMessages.h"
#include "validator/messages/DesktopMessages.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include <locale>
#include <set>
#include <unordered_map>
#include <vector>

namespace Validator {
namespace {

constexpr const char *kCapabilitiesGroup = "X-Talvor-Capabilities";
// An id in the desktop message set, equal to BrokenFile in DesktopDefault.cpp; the two must stay
// in step.
constexpr unsigned kCapabilitiesBrokenDesktopFile = 15;

enum CapabilitiesMessage : unsigned {
    CapabilityKeyInvalid = 0,
    CapabilityValueInvalid = 1,
};

const std::unordered_map<std::string, std::set<std::string>> &capabilityValues()
{
    static const std::unordered_map<std::string, std::set<std::string>> values = {
        {"Input", {"Mouse", "Tablet"}},
        {"UserInterface", {"ResizeableContent"}},
        {"ScreenOrientation", {"Landscape", "LandscapeInverted", "Portrait", "PortraitInverted"}},
    };
    return values;
}

} // namespace

DesktopCapabilities::DesktopCapabilities(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                                         std::shared_ptr<Logger> logger)
    : ISubValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void DesktopCapabilities::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    boost::property_tree::ptree file;
    try {
        boost::property_tree::ini_parser::read_ini(localFile, file, std::locale());
    } catch (const std::exception &) {
        m_logger->log<Messages::desktop>(kCapabilitiesBrokenDesktopFile);
        return;
    }
    const auto group = file.get_child_optional(boost::property_tree::ptree::path_type(kCapabilitiesGroup, '.'));
    if (!group)
        return;
    // Copied because the group found is only a reference into the local tree, which ends with this
    // call.
    m_capabilities = *group;
    checkCapabilities();
}

void DesktopCapabilities::checkCapabilities()
{
    for (const auto &[key, child] : m_capabilities) {
        const auto allowed = capabilityValues().find(key);
        // The values of an unknown key are not looked at, as there is no list to compare them
        // with.
        if (allowed == capabilityValues().end()) {
            m_logger->log<Messages::capabilities>(CapabilityKeyInvalid, {key, kCapabilitiesGroup});
            continue;
        }
        std::vector<std::string> items;
        // Compression merges neighbouring separators: "Mouse;;Tablet" gives "Mouse" and "Tablet",
        // with no empty item between them.
        boost::algorithm::split(items, child.data(), boost::algorithm::is_any_of(";"),
                                boost::algorithm::token_compress_on);
        for (const auto &item : items) {
            if (!allowed->second.contains(item))
                m_logger->log<Messages::capabilities>(CapabilityValueInvalid, {item, key});
        }
    }
}

} // namespace Validator
