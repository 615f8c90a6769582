/*
 * Fills in the values that the profiles share and reads the developer-mode switch from disk.
 * Constructing any rule set runs this code first, so each new rule set picks up the switch as the
 * file has it at that moment. A problem with the file never stops construction: it is reported on
 * stderr and validation stays enabled.
 */
#include "validator/ConfigBase.h"

#include "foundation/Fs.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <iostream>

namespace Configuration {

using Pattern = MatchList::Pattern;

bool readValidationEnabled()
{
    // Built from the root file system path, so the lookup follows the configured root and not
    // necessarily "/".
    const auto file = Common::Fs::rootFsPath() / "var/lib/developer-moded/developer-moded.conf";
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(file.string(), tree);
        // The dot separates section and key: validationEnabled under [developermode]. A value that
        // does not convert to bool gives an empty result, just like a missing key, and so ends in
        // the same message and default.
        if (const auto enabled = tree.get_optional<bool>("developermode.validationEnabled"))
            return *enabled;
        std::cerr << "Config parameter 'developermode.validationEnabled' in developer-moded.conf not found. "
                     "Using default value for validation enabled: true"
                  << std::endl;
    } catch (const std::exception &error) {
        // Reached when the file is absent or malformed, as read_ini throws in both cases.
        std::cerr << "Error reading developer-moded.conf: " << error.what()
                  << ". Using default value for validation enabled: true" << std::endl;
    }
    return true;
}

ConfigBase::ConfigBase()
{
    initReservedQmlNamespaces();
    m_forbiddenMimeTypes.add("application/x-rpm");
    m_iconSizes = {86, 108, 128, 172};
    m_binaryDirectory = "/usr/bin/";
    m_dataDirectory = "/usr/share/";
    m_desktopDirectory = "/usr/share/applications/";
    m_iconDirectory = "/usr/share/icons/hicolor/";
    m_libexecDirectory = "/usr/libexec/";
    m_validationEnabled = readValidationEnabled();
    // Allows this one exact path; profiles add theirs to the same list afterwards.
    m_allowedPaths.add("/manifest.json");
}

void ConfigBase::initReservedQmlNamespaces()
{
    // Most patterns need a dot after the prefix, so "Talvor.Ui" is reserved but "TalvorUi" is not.
    // The Qt pattern has no such dot and also covers names like "QtQuick".
    m_reservedQmlNamespaces.addAll({
        Pattern{R"(^Bluetooth\..*$)"},
        Pattern{R"(^Orvin\..*$)"},
        Pattern{R"(^Ulk\..*$)"},
        Pattern{R"(^Tuvo\..*$)"},
        Pattern{R"(^TuvoMobile\..*$)"},
        Pattern{R"(^Kestrane\..*$)"},
        Pattern{R"(^Qt.*$)"},
        Pattern{R"(^org.tuvomobile\..*$)"},
        Pattern{R"(^org.kestraneos\..*$)"},
        Pattern{R"(^com.vinta\..*$)"},
        Pattern{R"(^com.halvik\..*$)"},
        Pattern{R"(^com.orvin\..*$)"},
        Pattern{R"(^org.kde.bluezqt$)"},
        Pattern{R"(^Talvor\..*$)"},
    });
}

} // namespace Configuration
