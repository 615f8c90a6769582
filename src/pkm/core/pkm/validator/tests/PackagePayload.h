#pragma once

#include "validator/Config.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

/// What a content validation run made of a package file's payload.
struct PayloadOutcome {
    std::vector<std::string> failedEntries; ///< payload paths whose verdict failed, in payload order
    std::string printed;                    ///< everything written to standard error
    bool finishFailed = false;
};

/// Validates a package file as the package model does: every directory and regular file of the
/// payload is written under the extraction folder and offered to a run of the eight content
/// validators at once, then the run is finished. Unlike an install it goes on after a failed entry.
PayloadOutcome validatePayload(const std::filesystem::path &package, const std::filesystem::path &extraction,
                               const Validator::Config &config);

} // namespace TestSupport
