#pragma once

// Included ahead of every source of the library (compiled with hidden visibility): the package
// manager's own types that the library hands to its users keep default visibility, as they are
// declared here first. Everything else built in from the package manager stays hidden, and the
// version script keeps even that list to the interface.
#pragma GCC visibility push(default)
#include "foundation/Error.h"
#include "foundation/ErrorCode.h"
#include "foundation/ErrorCodeHelper.h"
#include "configuration/Configuration.h"
#include "configuration/IConfiguration.h"
#include "database/DatabasePathResolver.h"
#include "database/IDatabasePathResolver.h"
#pragma GCC visibility pop
