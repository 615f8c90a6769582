/*
 * Parses an INI metadata file into a property tree and copies the wanted keys out of it, a section
 * and its key being joined by a dot, as in "general.id".
 */
#include "PackagePrivate.h"

#include <boost/property_tree/ini_parser.hpp>
#include <iostream>

namespace pt = boost::property_tree;

namespace PKM {
namespace {

std::optional<std::string> optionalValue(const pt::ptree &tree, const char *key)
{
    const auto value = tree.get_optional<std::string>(key);
    return value ? std::optional(*value) : std::nullopt;
}

} // namespace

void PackagePrivate::read(const std::filesystem::path &file)
{
    try {
        pt::read_ini(file.string(), tree);
    } catch (const pt::file_parser_error &e) {
        std::cerr << "Failed to read " << file.string() << "(" << e.message() << ")" << std::endl;
        throw;
    }
    // get throws when the key is absent. This happens outside the try block, so a missing key
    // leaves no message on standard error.
    packageId = tree.get<std::string>("general.id");
    version = tree.get<std::string>("general.version");
    certificateId = tree.get<std::string>("certificate.id");
    certificateSubgroup = tree.get<std::string>("certificate.subgroup");
    orgname = optionalValue(tree, "general.orgname");
    appname = optionalValue(tree, "general.appname");
}

} // namespace PKM
