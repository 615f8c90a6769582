#pragma once

#include "configuration/IConfiguration.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Core::PKM {

/// One one-shot step of the migration launcher: it runs until it once completes, which an empty
/// stamp file records.
struct Migration {
    using Action = std::function<void(const Core::IConfiguration &)>;

    /// How log lines name the step.
    std::string name;
    /// Absolute; only its existence counts.
    std::filesystem::path stampPath;
    /// Fails by throwing.
    Action action;
};

/// Runs, in order, every step whose stamp file does not exist, and stamps each one that returns.
/// A step that throws is logged and left for the next start; the following steps still run. All
/// outcomes are reported only in log lines; never throws for a step.
void runMigrations(const std::vector<Migration> &migrations, const Core::IConfiguration &configuration);

} // namespace Core::PKM
