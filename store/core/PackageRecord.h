#pragma once

#include <map>
#include <string>

/// One installed package's metadata as the package manager sends it; "general.id" holds its id.
using PackageRecord = std::map<std::string, std::string>;
