/*
 * Answers ResolveIntent in place of a user who would choose a handler. A call is decoded and
 * recorded first, then the script gives the behaviour for it, and the event loop sends the answer
 * after the scripted delay. Since the answer runs later, it carries its own copies of the call,
 * the scripted reply and the candidates.
 */
#include "intentresolver/IntentResolverService.h"

#include "standin/DBusJson.h"

#include <boost/json.hpp>
#include <sdbus-c++/Error.h>

namespace json = boost::json;

namespace Platform {
namespace {

// Result hints are flags and texts; that is all a script needs to say.
sdbus::Variant toVariant(const json::value &value)
{
    if (value.is_bool())
        return sdbus::Variant(value.get_bool());
    // All numbers become doubles, so a scripted hint of 3 goes out as 3.0 with D-Bus type d, not
    // as an integer.
    if (value.is_number())
        return sdbus::Variant(value.to_number<double>());
    if (value.is_string())
        return sdbus::Variant(std::string(value.get_string()));
    throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "result hint of no D-Bus type");
}

} // namespace

IntentResolverService::IntentResolverService(const StandIn::Host &host)
    : m_loop(host.loop)
    , m_recorder(host.recorder)
    , m_script(host.settings.find(StandIn::Settings::MethodsKey), {{"ResolveIntent", StandIn::ReplyType::Any}})
    , m_object(sdbus::createObject(host.connection, ObjectPath))
{
    // The input signature must list the types in the order in which serve extracts them, and the
    // output signature must match the handler and hints written to the reply.
    m_object->registerMethod(InterfaceName, "ResolveIntent", "sa{sv}a{sv}as", "sa{sv}",
                             [this](sdbus::MethodCall call) { serve(std::move(call)); });
    m_object->finishRegistration();
}

IntentResolverService::~IntentResolverService()
{
    m_object->unregister();
}

void IntentResolverService::serve(sdbus::MethodCall call)
{
    std::string intent;
    std::map<std::string, sdbus::Variant> parameters;
    std::map<std::string, sdbus::Variant> hints;
    std::vector<std::string> candidates;
    call >> intent >> parameters >> hints >> candidates;
    m_recorder.record(json::object{{"interface", InterfaceName},
                                   {"member", "ResolveIntent"},
                                   {"sender", call.getSender()},
                                   {"args", json::array{json::value(intent), StandIn::toJson(parameters),
                                                        StandIn::toJson(hints), json::value_from(candidates)}}});

    const StandIn::Behaviour behaviour = m_script.next("ResolveIntent");
    auto answer = [call, error = behaviour.error, reply = behaviour.reply, candidates] {
        try {
            if (error)
                throw sdbus::Error(error->name, error->message);
            std::string handler;
            std::map<std::string, sdbus::Variant> resultHints;
            // A scripted object replaces the choice entirely: with candidates "a" and "b" and no
            // scripted reply the handler is "a", but a reply holding only "hints" leaves the
            // handler empty.
            if (const auto *scripted = reply.if_object()) {
                if (const auto *value = scripted->if_contains("handler"))
                    handler = json::value_to<std::string>(*value);
                if (const auto *values = scripted->if_contains("hints"))
                    for (const auto &[key, value] : values->as_object())
                        resultHints.emplace(std::string(key), toVariant(value));
            } else if (!candidates.empty()) {
                handler = candidates.front();
            } else {
                throw sdbus::Error("org.freedesktop.DBus.Error.NotSupported", "No handler to choose from");
            }
            auto message = call.createReply();
            message << handler << resultHints;
            message.send();
        } catch (const sdbus::Error &e) {
            // Also turns the NotSupported error and an unsuitable hint into a D-Bus error, so the
            // caller is not left waiting.
            call.createErrorReply(e).send();
        }
    };
    m_loop.answer(behaviour.delay, std::move(answer));
}

} // namespace Platform
