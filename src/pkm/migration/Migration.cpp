/*
 * Runs one-shot steps, with a file's existence as the only memory of completion. runMigrations
 * looks for the stamp, run turns an exception into false, and stamp is reached only on true. A
 * step stopped or failed before its stamp exists therefore starts again from the beginning, so an
 * action must bear being repeated.
 */
#include "Migration.h"

#include "foundation/Fs.h"
#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

bool run(const Migration &migration, const Core::IConfiguration &configuration)
{
    try {
        migration.action(configuration);
        return true;
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << e.what();
        Log(LogLevel::Error) << "Couldn't complete migration: " << migration.name;
        return false;
    }
}

void stamp(const Migration &migration)
{
    // Nothing is written, since only existence counts; on failure the step's work stands and the
    // step runs again on the next start.
    const int fd = ::open(migration.stampPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Log(LogLevel::Warning) << "Couldn't create migration stamp for '" << migration.name
                               << "': " << std::strerror(errno);
        return;
    }
    ::close(fd);
}

} // namespace

void runMigrations(const std::vector<Migration> &migrations, const Core::IConfiguration &configuration)
{
    for (const auto &migration : migrations) {
        if (Common::Fs::exists(migration.stampPath)) {
            Log(LogLevel::Info) << "Migration '" << migration.name << "' already completed, skipping.";
            continue;
        }
        if (run(migration, configuration))
            stamp(migration);
    }
}

} // namespace Core::PKM
