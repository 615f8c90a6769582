/*
 * Joins a call from the bus to its record line and its next scripted behaviour; methods without
 * reply values go through the same template as the others, with an empty tuple.
 */
#include "standin/ScriptedMethods.h"

#include <sdbus-c++/Message.h>

namespace json = boost::json;

namespace Platform::StandIn {

ScriptedMethods::ScriptedMethods(sdbus::IObject &object, std::string interfaceName, const Host &host,
                                 std::map<std::string, ReplyType> members)
    : m_object(object)
    , m_interfaceName(std::move(interfaceName))
    , m_loop(host.loop)
    , m_recorder(host.recorder)
    , m_script(host.settings.find(Settings::MethodsKey), std::move(members))
{
}

void ScriptedMethods::serve(sdbus::Result<> &&result, const std::string &member, json::array arguments)
{
    serve(std::move(result), member, std::move(arguments), [](const Behaviour &) { return std::tuple<>(); });
}

Behaviour ScriptedMethods::take(const std::string &member, json::array arguments)
{
    // The current message is known only while sdbus-c++ is handling the call, so the sender must
    // be read now and not in the delayed answer.
    const sdbus::Message *call = m_object.getCurrentlyProcessedMessage();
    // Recorded first: if this throws, the script has not moved on.
    m_recorder.record(json::object{{"interface", m_interfaceName},
                                   {"member", member},
                                   {"sender", call ? call->getSender() : std::string()},
                                   {"args", std::move(arguments)}});
    return m_script.next(member);
}

} // namespace Platform::StandIn
