/*
 * Converts between a package's flat record and an INI file, with a Boost property tree in between.
 * Writing merges the package's identity with the record's entries; reading flattens each section
 * back into dotted keys. The strict reader is the lenient one followed by a check for the required
 * keys.
 */
#include "database/PackageInfoFile.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace Core::PKM {
namespace {

// The dot in a key is the tree's path separator: "certificate.id" becomes key "id" in section
// "certificate". Since put overwrites an existing value, the record's entries must come after the
// package's own.
pt::ptree treeOf(const ExtractedPackage &package, const PackageRecord &record)
{
    pt::ptree tree;
    tree.put("general.id", package.id());
    tree.put("general.version", package.version());
    if (package.orgName() && package.appName()) {
        tree.put("general.orgname", *package.orgName());
        tree.put("general.appname", *package.appName());
    }
    for (const auto &[key, value] : record)
        tree.put(key, value);
    return tree;
}

} // namespace

void writePackageInfoFile(const fs::path &file, const ExtractedPackage &package, const PackageRecord &record)
{
    try {
        // Rendered in memory first, so that a record the format cannot hold writes nothing.
        std::ostringstream text;
        pt::write_ini(text, treeOf(package, record));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Closing flushes the buffer, so a failure such as a full disk shows in the stream state
        // tested next.
        out.close();
        if (!out)
            throw std::runtime_error("write failed");
    } catch (const std::exception &) {
        throwError(Common::ErrorCode::Filesystem, "Couldn't create talvor.pkg file: " + file.string());
    }
}

PackageRecord readPackageInfoEntries(const fs::path &file)
{
    if (!Common::Fs::exists(file))
        throwError(Common::ErrorCode::Internal, "Couldn't find talvor.pkg file: " + file.string());
    pt::ptree tree;
    try {
        pt::read_ini(file.string(), tree);
    } catch (const std::exception &) {
        throwError(Common::ErrorCode::Internal, "Couldn't parse talvor.pkg file: " + file.string());
    }
    PackageRecord record;
    // An entry outside a section is a top-level node without children, so the inner loop finds
    // nothing to take from it.
    for (const auto &[section, keys] : tree) {
        for (const auto &[key, value] : keys) {
            if (!value.data().empty())
                record.emplace(section + "." + key, value.data());
        }
    }
    return record;
}

PackageRecord readPackageInfoFile(const fs::path &file)
{
    PackageRecord record = readPackageInfoEntries(file);
    for (const auto key : RequiredPackageRecordKeys) {
        if (!record.contains(std::string(key)))
            throwError(Common::ErrorCode::Internal, "The talvor.pkg file doesn't contains required key: " + std::string(key));
    }
    return record;
}

} // namespace Core::PKM
