#pragma once

#include "types/MiniConfig.h"

#include <boost/property_tree/ptree_fwd.hpp>
#include <string>

/// The stored form of values: "settings.json", one JSON object whose leaves are all strings.
namespace Setguard::Types::Mini {

boost::property_tree::ptree toPropertyTree(const ConfigValue &value);
boost::property_tree::ptree toPropertyTree(const Config &config);

/// Reads a value (T = ConfigValue) or a whole map (T = Config) from its property tree; a member
/// named twice counts once, the first time.
template <typename T>
T fromPropertyTree(const boost::property_tree::ptree &tree);
template <>
ConfigValue fromPropertyTree<ConfigValue>(const boost::property_tree::ptree &tree);
template <>
Config fromPropertyTree<Config>(const boost::property_tree::ptree &tree);

/// The values stored at path; an empty map when nothing is there. Throws on a file that does not
/// hold a valid stored form, and refuses (as unreadable) one too large or too deeply nested.
Config readConfig(const std::string &path);

/// Replaces the file at path with config, as a whole; the directory must exist. A link at the
/// path is replaced, never written through.
void writeConfig(const std::string &path, const Config &config);

} // namespace Setguard::Types::Mini
