/*
 * Writes the outcome of package operations twice: as lines of the daemon's log and as events for
 * the security log. The handlers are meant to be connected to signals and take their values from
 * the package records or the error of the signal. A failure handler logs the error's own text
 * first, then what could not be done, and ends in logFailureEvents, which picks the security
 * events by the error's code. A prepared upgrade gets a log line only.
 */
#include "OperationEvents.h"

#include "common/DisplayText.h"
#include "foundation/ErrorCodeHelper.h"
#include "common/Log.h"

#include <zyllog/zyllog.h>

using Common::Log;
using Common::LogLevel;
using Core::PKM::PackageRecord;

namespace Daemon {
namespace {

constexpr std::uint8_t PackageKind = 1;
constexpr std::uint8_t FailureKind = 8;
constexpr std::int32_t InstalledEvent = 12;
constexpr std::int32_t UpgradedEvent = 13;
constexpr std::int32_t RemovedEvent = 14;
constexpr std::int32_t BadPackageEvent = 41;
constexpr std::int32_t DeveloperSignatureEvent = 42;
constexpr std::int32_t FailureEvent = 43;

using Common::displayText;

// Ids, versions, paths and messages may carry text of a caller's or a package's choosing; every
// one of them is written as displayText makes it, so that none can forge a line or a field.
std::string idOf(const PackageRecord &record)
{
    // A record without an id gives an empty field instead of an exception, so the event is still
    // written.
    return displayText(Core::PKM::recordValue(record, "general.id").value_or(""));
}

std::string versionOf(const PackageRecord &record)
{
    return displayText(Core::PKM::recordValue(record, "general.version").value_or(""));
}

std::string messageOf(const Common::Error &error)
{
    return displayText(error.what());
}

// The lines of an install and a removal differ only in what was done.
void logPackageChange(const PackageRecord &record, const char *done, std::int32_t event)
{
    Log(LogLevel::Info) << "Package " << idOf(record) << " with version " << versionOf(record) << " successfully "
                        << done;
    // Line breaks separate the fields of an event's text, which is why a value must not bring one
    // of its own.
    sendSecurityEvent({PackageKind, event, "Package: " + idOf(record) + "\nVersion: " + versionOf(record)});
}

// These codes need not be neighbours in the enumeration, so they are compared one by one; a new
// code for a malformed package has to be added to this list.
bool isBadPackage(int code)
{
    using Common::ErrorCode;
    for (const auto bad : {ErrorCode::BadPackageID, ErrorCode::BadPackageArchitecture, ErrorCode::BadPackageVersion,
                           ErrorCode::BadPackageContent}) {
        if (code == static_cast<int>(bad))
            return true;
    }
    return false;
}

bool isDeveloperSignatureProblem(int code)
{
    // A range check that rests on the order of the enumerators: each code declared from
    // MissingDeveloperSignature to IllegalSourceCertificate counts, both ends included. Moving an
    // enumerator into or out of that range changes which failures raise DeveloperSignatureEvent.
    return code >= static_cast<int>(Common::ErrorCode::MissingDeveloperSignature) &&
           code <= static_cast<int>(Common::ErrorCode::IllegalSourceCertificate);
}

} // namespace

void sendSecurityEvent(const SecurityEvent &event)
{
    log_event(event.kind, event.event, event.text.c_str());
}

void logInstalled(const PackageRecord &record)
{
    logPackageChange(record, "installed", InstalledEvent);
}

void logInstallFailure(const std::string &id, const Common::Error &error)
{
    Log(LogLevel::Error) << messageOf(error);
    Log(LogLevel::Error) << "Couldn't install package: " << displayText(id);
    logFailureEvents(id, error);
}

void logUpgradePrepared(const PackageRecord &oldRecord, const PackageRecord &newRecord)
{
    Log(LogLevel::Info) << "Upgrade for the " << idOf(newRecord) << " package from version " << versionOf(oldRecord)
                        << " to version " << versionOf(newRecord) << " has been successfully prepared";
}

void logPrepareUpgradeFailure(const std::string &id, const std::string &version, const Common::Error &error)
{
    Log(LogLevel::Error) << messageOf(error);
    Log(LogLevel::Error) << "Couldn't prepare upgrade for the " << displayText(id) << " package to the "
                         << displayText(version) << " version";
    logFailureEvents(id, error);
}

void logUpgraded(const PackageRecord &oldRecord, const PackageRecord &newRecord)
{
    Log(LogLevel::Info) << "Package " << idOf(newRecord) << " successfully upgraded to the " << versionOf(newRecord)
                        << " version";
    // Both versions go into one field, for example "Version: 1.0 -> 1.1", with the id taken from
    // the new record.
    sendSecurityEvent(
        {PackageKind, UpgradedEvent,
         "Package: " + idOf(newRecord) + "\nVersion: " + versionOf(oldRecord) + " -> " + versionOf(newRecord)});
}

void logUpgradeFailure(const PackageRecord &oldRecord, const PackageRecord &newRecord, const Common::Error &error)
{
    Log(LogLevel::Error) << messageOf(error);
    Log(LogLevel::Error) << "Couldn't upgrade the " << idOf(newRecord) << " package from the " << versionOf(oldRecord)
                         << " to the " << versionOf(newRecord) << " version";
    logFailureEvents(idOf(newRecord), error);
}

void logRemoved(const PackageRecord &record)
{
    logPackageChange(record, "removed", RemovedEvent);
}

void logRemoveFailure(const std::string &id, const Common::Error &error)
{
    Log(LogLevel::Error) << messageOf(error);
    Log(LogLevel::Error) << "Couldn't remove package: " << displayText(id);
    logFailureEvents(id, error);
}

void logFailureEvents(const std::string &rawId, const Common::Error &error)
{
    // Other handlers pass the id as they received it, so it is made displayable here before it
    // enters an event.
    const std::string id = displayText(rawId);
    const int code = error.code().value();
    // The specific event carries the bare id and comes before the general one. BadPackageVersion,
    // for example, sends BadPackageEvent and then FailureEvent, while a code of neither group
    // sends FailureEvent alone.
    if (isBadPackage(code))
        sendSecurityEvent({FailureKind, BadPackageEvent, id});
    else if (isDeveloperSignatureProblem(code))
        sendSecurityEvent({FailureKind, DeveloperSignatureEvent, id});
    // The message is the category's fixed text for the code; the error's own text, which may quote
    // a caller's input, goes to the log lines only.
    sendSecurityEvent(
        {FailureKind, FailureEvent,
         "Package: " + id + "\nCode: " + Core::PKM::errorReasonOf(error) + "\nMessage: " + error.code().message()});
}

} // namespace Daemon
