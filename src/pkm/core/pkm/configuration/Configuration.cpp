#include "configuration/Configuration.h"

#include "foundation/Fs.h"
#include "common/Log.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace Core {
namespace {

// A file that fails to read contributes nothing, not even the entries before the faulty line.
pt::ptree readTree(const fs::path &file)
{
    pt::ptree tree;
    try {
        pt::read_ini(file.string(), tree);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Warning) << "Couldn't load configuration: " << file;
        Common::Log(Common::LogLevel::Warning) << e.what();
        return {};
    }
    return tree;
}

// Every configured location, absolute or not, lies under the root file system.
fs::path rooted(const pt::ptree &tree, const char *key, const char *defaultValue)
{
    const fs::path relative = Common::Fs::relativePath(tree.get<std::string>(key, defaultValue));
    const fs::path root = Common::Fs::rootFsPath();
    return relative.empty() ? root : root / relative;
}

} // namespace

Configuration::Configuration()
    : Configuration(Common::Fs::rootFsPath() / Common::Fs::relativePath("/etc/pkm/pkm.conf"))
{
}

Configuration::Configuration(const fs::path &file)
{
    const pt::ptree tree = readTree(file);
    m_databaseDirectory = rooted(tree, "pkm.database_directory", "/opt/app");
    m_tempDirectory = rooted(tree, "pkm.temp_directory", "/opt/pkm/tmp");
    m_hookDirectory = rooted(tree, "pkm.hook_directory", "/usr/share/pkm/hooks.d");
    m_trustedSourcesDatabasePath = rooted(tree, "trusted_sources.database_path", "/var/lib/trusted-sources/db.sqlite3");
}

} // namespace Core
