#pragma once

#include "validator/IValidator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Validator {

/// A version as its dot-separated decimal parts, each 0 to 2147483647; empty stands for a text
/// that is no version. 64-bit parts leave room for the release ceiling above the largest part.
using Version = std::vector<std::int64_t>;

/// The parts of a text like "4.0.2", or the empty list when any part is empty, holds anything but
/// digits or exceeds 2147483647.
Version parseVersion(const std::string &text);

/// Negative, zero or positive as a is lower than, equal to or higher than b; a version is lower
/// than every longer version that begins with it.
int compareVersions(const Version &a, const Version &b);

/// Whether the OS version meets the minimal versions of a manifest: the highest one is an
/// open-ended minimum, each lower one a minimum within its own release line only.
bool isOsVersionCompatible(const std::string &osVersion, const std::vector<std::string> &minimalVersions);

/// The content validator of the application manifest "/manifest.json": known keys of the right
/// types and a "minOSVersion" that admits the running OS.
class Manifest : public IValidator {
public:
    Manifest(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
};

} // namespace Validator
