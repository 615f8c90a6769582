#pragma once

namespace Auditrelayd {

/// The program: the journal daemon, or with "-l" the command-line client that records one event.
/// Returns the exit code.
int run_program(int argc, char **argv);

} // namespace Auditrelayd
