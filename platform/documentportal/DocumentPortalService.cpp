/*
 * Serves the portal's AddFull method over D-Bus. serve() unpacks a call, looks up the file behind
 * each descriptor, records the request and then takes the scripted behaviour for it, which can
 * replace the ids, delay the reply or turn it into an error. The event loop sends the finished
 * answer.
 */
#include "documentportal/DocumentPortalService.h"

#include <boost/json.hpp>
#include <filesystem>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

namespace json = boost::json;

namespace Platform {
namespace {

// The file a received descriptor refers to, as the kernel names it.
std::string fileBehind(const sdbus::UnixFd &fd)
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), error);
    // A failed lookup yields an empty string, so the record keeps one entry per descriptor.
    return error ? std::string() : path.string();
}

} // namespace

DocumentPortalService::DocumentPortalService(const StandIn::Host &host)
    : m_loop(host.loop)
    , m_recorder(host.recorder)
    , m_script(host.settings.find(StandIn::Settings::MethodsKey), {{"AddFull", StandIn::ReplyType::StringList}})
    , m_mountPoint(host.settings.find(MountPointKey))
    , m_object(sdbus::createObject(host.connection, ObjectPath))
{
    m_object->registerMethod(InterfaceName, "AddFull", "ahusas", "asa{sv}",
                             [this](sdbus::MethodCall call) { serve(std::move(call)); });
    m_object->finishRegistration();
}

DocumentPortalService::~DocumentPortalService()
{
    // Taken off the bus before the members go, because the registered handler uses this.
    m_object->unregister();
}

void DocumentPortalService::serve(sdbus::MethodCall call)
{
    std::vector<sdbus::UnixFd> fds;
    std::uint32_t flags = 0;
    std::string application;
    std::vector<std::string> permissions;
    // The order must follow the registered signature ahusas.
    call >> fds >> flags >> application >> permissions;
    json::array files;
    std::vector<std::string> ids;
    for (const auto &fd : fds) {
        files.emplace_back(fileBehind(fd));
        // The counter moves on even when a scripted list replaces these ids: if a first call
        // brings two descriptors, they take doc1 and doc2, and the next call starts at doc3.
        ids.push_back("doc" + std::to_string(m_nextDocument++));
    }
    m_recorder.record(
        json::object{{"interface", InterfaceName},
                     {"member", "AddFull"},
                     {"sender", call.getSender()},
                     {"args", json::array{files, flags, json::value(application), json::value_from(permissions)}}});

    const StandIn::Behaviour behaviour = m_script.next("AddFull");
    std::map<std::string, sdbus::Variant> extra;
    // Only an absent key gives the default; a value that is not a string gives an empty path and
    // so no entry in the reply.
    const std::string mountPoint = !m_mountPoint               ? "/run/user/documents"
                                   : m_mountPoint->is_string() ? std::string(m_mountPoint->get_string())
                                                               : std::string();
    if (!mountPoint.empty()) {
        // Sent as the portal does: a byte string with its terminating NUL.
        std::vector<std::uint8_t> bytes(mountPoint.begin(), mountPoint.end());
        bytes.push_back(0);
        extra.emplace("mountpoint", sdbus::Variant(bytes));
    }
    // Holds copies and no this, since it may run after serve() has returned.
    auto answer = [call, error = behaviour.error, ids = behaviour.replyOr(ids), extra] {
        if (error) {
            call.createErrorReply(sdbus::Error(error->name, error->message)).send();
            return;
        }
        auto message = call.createReply();
        message << ids << extra;
        message.send();
    };
    m_loop.answer(behaviour.delay, std::move(answer));
}

} // namespace Platform
