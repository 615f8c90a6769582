/*
 * Takes six notices about package operations over D-Bus and passes each to m_methods under its own
 * name. Success notices carry a package id, failure notices a reason as well. No callback is
 * given, since the answers hold no value. The object is exported for as long as the service
 * exists.
 */
#include "pkm-notifier/NotifierService.h"

namespace Platform {

using StandIn::ReplyType;

NotifierService::NotifierService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host,
                {{"NotifyInstallSuccess", ReplyType::None},
                 {"NotifyUpgradeSuccess", ReplyType::None},
                 {"NotifyPrepareUpgradeSuccess", ReplyType::None},
                 {"NotifyInstallFailure", ReplyType::None},
                 {"NotifyUpgradeFailure", ReplyType::None},
                 {"NotifyPrepareUpgradeFailure", ReplyType::None}})
{
    // Last, so that m_methods is ready for the first call.
    registerAdaptor();
}

NotifierService::~NotifierService()
{
    unregisterAdaptor();
}

void NotifierService::NotifyInstallSuccess(sdbus::Result<> &&result, std::string packageId)
{
    // The name is a plain string that has to match the constructor's table; the compiler won't
    // catch a difference.
    m_methods.serve(std::move(result), "NotifyInstallSuccess", {packageId});
}

void NotifierService::NotifyUpgradeSuccess(sdbus::Result<> &&result, std::string packageId)
{
    m_methods.serve(std::move(result), "NotifyUpgradeSuccess", {packageId});
}

void NotifierService::NotifyPrepareUpgradeSuccess(sdbus::Result<> &&result, std::string packageId)
{
    m_methods.serve(std::move(result), "NotifyPrepareUpgradeSuccess", {packageId});
}

void NotifierService::NotifyInstallFailure(sdbus::Result<> &&result, std::string packageId, std::string reason)
{
    // The id comes before the reason, the order in which the caller sent them.
    m_methods.serve(std::move(result), "NotifyInstallFailure", {packageId, reason});
}

void NotifierService::NotifyUpgradeFailure(sdbus::Result<> &&result, std::string packageId, std::string reason)
{
    m_methods.serve(std::move(result), "NotifyUpgradeFailure", {packageId, reason});
}

void NotifierService::NotifyPrepareUpgradeFailure(sdbus::Result<> &&result, std::string packageId, std::string reason)
{
    m_methods.serve(std::move(result), "NotifyPrepareUpgradeFailure", {packageId, reason});
}

} // namespace Platform
