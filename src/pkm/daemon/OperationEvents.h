#pragma once

#include "foundation/Error.h"
#include "database/PackageRecord.h"

#include <cstdint>
#include <string>

/// The log lines and security events of package operations, one handler per event of the
/// operations controller and of the package manager's D-Bus objects.
namespace Daemon {

/// One event for the security event log.
struct SecurityEvent {
    std::uint8_t kind;
    std::int32_t event;
    std::string text;
};

void sendSecurityEvent(const SecurityEvent &event);

void logInstalled(const Core::PKM::PackageRecord &record);
/// Also for a package path where no package could be opened.
void logInstallFailure(const std::string &id, const Common::Error &error);
void logUpgradePrepared(const Core::PKM::PackageRecord &oldRecord, const Core::PKM::PackageRecord &newRecord);
void logPrepareUpgradeFailure(const std::string &id, const std::string &version, const Common::Error &error);
void logUpgraded(const Core::PKM::PackageRecord &oldRecord, const Core::PKM::PackageRecord &newRecord);
void logUpgradeFailure(const Core::PKM::PackageRecord &oldRecord, const Core::PKM::PackageRecord &newRecord,
                       const Common::Error &error);
void logRemoved(const Core::PKM::PackageRecord &record);
void logRemoveFailure(const std::string &id, const Common::Error &error);

/// The events of a failed operation: one for a malformed package or a developer-signature
/// problem, then always one that names the failure's code.
void logFailureEvents(const std::string &id, const Common::Error &error);

} // namespace Daemon
