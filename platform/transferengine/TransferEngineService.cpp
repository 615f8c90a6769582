/*
 * Answers the transfer engine's D-Bus methods and remembers how to call each download's owner
 * back. createDownload stores the callback under the id it replies with, and cancelDownload later
 * looks it up by that id and calls the owner. The other methods only pass their arguments to
 * m_methods.serve and leave the stored downloads alone.
 */
#include "transferengine/TransferEngineService.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace Platform {

TransferEngineService::TransferEngineService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_methods(getObject(), org::tuvo::transferengine_adaptor::INTERFACE_NAME, host,
                {{"createDownload", StandIn::ReplyType::Any},
                 {"startTransfer", StandIn::ReplyType::None},
                 {"updateTransferProgress", StandIn::ReplyType::None},
                 {"finishTransfer", StandIn::ReplyType::None}})
{
    // Registered last, once the method table is ready for calls.
    registerAdaptor();
}

TransferEngineService::~TransferEngineService()
{
    unregisterAdaptor();
}

void TransferEngineService::createDownload(sdbus::Result<int32_t> &&result, std::string displayName,
                                           std::string applicationIcon, std::string serviceIcon, std::string filePath,
                                           std::string mimeType, int64_t expectedFileSize,
                                           std::vector<std::string> callback, std::string cancelMethod,
                                           std::string restartMethod)
{
    json::array endpoint(callback.begin(), callback.end());
    m_methods.serve(std::move(result), "createDownload",
                    {displayName, applicationIcon, serviceIcon, filePath, mimeType, expectedFileSize,
                     std::move(endpoint), cancelMethod, restartMethod},
                    [&](const StandIn::Behaviour &behaviour) {
                        // The counter goes up even when a scripted reply is used: if the first
                        // download is given a scripted 7, the next one without a script gets 2.
                        const int32_t id = behaviour.replyOr<int32_t>(++m_lastId);
                        // Assignment replaces an earlier download with the same id, which can
                        // happen when a scripted reply repeats.
                        m_downloads[id] = Callback{callback, cancelMethod};
                        return std::tuple(id);
                    });
}

void TransferEngineService::startTransfer(sdbus::Result<> &&result, int32_t transferId)
{
    m_methods.serve(std::move(result), "startTransfer", {transferId});
}

void TransferEngineService::updateTransferProgress(sdbus::Result<> &&result, int32_t transferId, double progress)
{
    m_methods.serve(std::move(result), "updateTransferProgress", {transferId, progress});
}

// The stored callback is kept, so the id can still be found by cancelDownload afterwards.
void TransferEngineService::finishTransfer(sdbus::Result<> &&result, int32_t transferId, int32_t status,
                                           std::string reason)
{
    m_methods.serve(std::move(result), "finishTransfer", {transferId, status, reason});
}

// An unknown id, or a download without a usable callback, throws sdbus::Error, which the caller
// gets as a D-Bus error reply.
void TransferEngineService::cancelDownload(const int32_t &transferId)
{
    const auto found = m_downloads.find(transferId);
    if (found == m_downloads.end())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "No download " + std::to_string(transferId));
    const Callback &callback = found->second;
    // The endpoint is indexed below as service, object path and interface, so it must have exactly
    // three parts.
    if (callback.endpoint.size() != 3 || callback.cancelMethod.empty())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           "Download " + std::to_string(transferId) + " has no cancel method");
    auto proxy = sdbus::createProxy(m_connection, callback.endpoint[0], callback.endpoint[1]);
    auto call = proxy->createMethodCall(callback.endpoint[2], callback.cancelMethod);
    call << transferId;
    // The timeout is in microseconds, so this waits up to five seconds for the owner's reply. An
    // error reply or a timeout throws from here.
    proxy->callMethod(call, 5'000'000);
}

} // namespace Platform
