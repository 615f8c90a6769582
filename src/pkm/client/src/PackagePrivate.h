#pragma once

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace PKM {

/// What PKM::Package holds: the values of one metadata file and the file's parsed tree.
class PackagePrivate {
public:
    /// Fills the values from the file; throws when it cannot be parsed (after reporting that on
    /// standard error) or lacks a required key.
    void read(const std::filesystem::path &file);

    std::string packageId;
    std::string version;
    std::string certificateId;
    std::string certificateSubgroup;
    std::optional<std::string> orgname;
    std::optional<std::string> appname;
    boost::property_tree::ptree tree;
};

} // namespace PKM
