#include "kestjaild/KestjailService.h"

#include "standin/ScriptedMethods.h"

#include <boost/json/value_to.hpp>
#include <sdbus-c++/Error.h>

namespace json = boost::json;

namespace Platform {
namespace {

const json::value AllowedByDefault = 1;
const json::value NothingGranted = json::array();

// Numbers go out as int32, as the daemon answers; other JSON types as their nearest D-Bus type.
void append(sdbus::MethodReply &reply, const json::value &value)
{
    if (value.is_bool())
        reply << value.get_bool();
    else if (value.is_number())
        reply << value.to_number<std::int32_t>();
    else if (value.is_string())
        reply << std::string(value.get_string());
    else if (value.is_array())
        reply << json::value_to<std::vector<std::string>>(value);
    else
        throw sdbus::Error(StandIn::ScriptedMethods::FailedErrorName, "reply of no D-Bus type");
}

} // namespace

KestjailService::KestjailService(const StandIn::Host &host)
    : m_loop(host.loop)
    , m_recorder(host.recorder)
    , m_script(host.settings.find(StandIn::Settings::MethodsKey),
               {{"GetAllowed", StandIn::ReplyType::Any}, {"PromptLaunchPermissions", StandIn::ReplyType::StringList}})
    , m_object(sdbus::createObject(host.connection, ObjectPath))
{
    for (const char *member : {"GetAllowed", "PromptLaunchPermissions"}) {
        const std::string out = std::string(member) == "GetAllowed" ? "i" : "as";
        m_object->registerMethod(InterfaceName, member, "s", out,
                                 [this, member](sdbus::MethodCall call) { serve(std::move(call), member); });
    }
    m_object->finishRegistration();
}

KestjailService::~KestjailService()
{
    m_object->unregister();
}

void KestjailService::serve(sdbus::MethodCall call, const std::string &member)
{
    std::string desktopName;
    call >> desktopName;
    m_recorder.record(json::object{{"interface", InterfaceName},
                                   {"member", member},
                                   {"sender", call.getSender()},
                                   {"args", json::array{json::value(desktopName)}}});
    const StandIn::Behaviour behaviour = m_script.next(member);
    const json::value reply =
        behaviour.reply.is_null() ? (member == "GetAllowed" ? AllowedByDefault : NothingGranted) : behaviour.reply;
    auto answer = [call, error = behaviour.error, reply] {
        if (error) {
            call.createErrorReply(sdbus::Error(error->name, error->message)).send();
            return;
        }
        try {
            auto message = call.createReply();
            append(message, reply);
            message.send();
        } catch (const sdbus::Error &e) {
            call.createErrorReply(e).send();
        }
    };
    m_loop.answer(behaviour.delay, std::move(answer));
}

} // namespace Platform
