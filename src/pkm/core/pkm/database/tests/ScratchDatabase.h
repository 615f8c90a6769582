#pragma once

#include "configuration/Configuration.h"
#include "database/DatabasePathResolver.h"
#include "database/FSDatabase.h"

#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"
#include "support/TempDir.h"

namespace TestSupport {

/// An empty package database in a scratch root, for fixtures to derive from. Security events go to
/// a file beside the root.
struct ScratchDatabase {
    ScratchRoot root;
    TempDir eventDirectory;
    ScopedEnv eventFile{"ZYLLOG_EVENT_FILE", (eventDirectory / "events").string()};
    Core::Configuration configuration;
    Core::PKM::DatabasePathResolver resolver{configuration};
    Core::PKM::FSDatabase database{configuration, resolver};
};

} // namespace TestSupport
