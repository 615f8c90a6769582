#pragma once

#include "frameflow/Types.h"

#include <iostream>
#include <string>

namespace Talvor {
namespace FrameFlow {

/// Sets the level of the message being built when the stream writes into a `SysLogBuffer`; any
/// other stream is left as it is. Writes no characters.
std::ostream &operator<<(std::ostream &stream, LogLevel level);

namespace Internal {

/// Turns `std::clog` into system-log records with the given identity (its first 31 characters),
/// dropping messages below the threshold; with `toConsole` messages stay on standard error. Only
/// the first call in a module has an effect.
void LogInit(std::string name, LogLevel threshold, bool toConsole);

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor

/// Starts a log message of the modules' common form: "main <function>:<line> -- ", then the text
/// the caller streams, ended by std::endl.
#define FRAMEFLOW_LOG(level) std::clog << (level) << "main " << __func__ << ":" << __LINE__ << " -- "
