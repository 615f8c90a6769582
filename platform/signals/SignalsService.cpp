/*
 * Turns configured objects into live D-Bus methods and properties, and emits signals on request.
 * The constructor first reads the object entries, because the script is built from the reply types
 * they declare, and only then finishes registration. An incoming call goes to serve(), which
 * records it, takes the next scripted behaviour and answers through the host's loop, at once or
 * after a delay. Configuration and Emit() both reach objects through objectAt(), so a path has one
 * bus object whichever of them names it first.
 */
#include "signals/SignalsService.h"

#include "signals/SignalValues.h"
#include "standin/ScriptedMethods.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace json = boost::json;

namespace Platform {
namespace {

const json::object &objectOf(const json::value &value, const std::string &where)
{
    if (!value.is_object())
        throw StandIn::SettingsError(where + ": must be an object");
    return value.get_object();
}

// An optional key that is absent gives an empty string, so callers can't tell it from one set to
// an empty string. A present value that is not a string is refused even where the key is optional.
std::string stringOf(const json::object &entry, const char *key, const std::string &where, bool required)
{
    const auto *value = entry.if_contains(key);
    if (!value) {
        if (required)
            throw StandIn::SettingsError(where + ": '" + key + "' is missing");
        return {};
    }
    if (!value->is_string())
        throw StandIn::SettingsError(where + ": '" + key + "' must be a string");
    return std::string(value->get_string());
}

// A misspelt key stops the service at construction instead of being silently ignored.
void refuseUnknownKeys(const json::object &entry, std::initializer_list<std::string_view> known,
                       const std::string &where)
{
    for (const auto &[key, value] : entry) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw StandIn::SettingsError(where + ": unknown key '" + std::string(key) + "'");
    }
}

// What an unscripted method answers: the empty value of its type.
json::value emptyValueOf(const std::string &signature)
{
    if (signature == "b")
        return false;
    if (signature == "s" || signature == "o" || signature == "v")
        return "";
    if (signature == "as")
        return json::array();
    if (signature == "a{sv}")
        return json::object();
    // Covers the numeric types. For a signature that 0 does not fit, SignalValues::append throws
    // and serve() sends that error to the caller.
    return 0;
}

} // namespace

SignalsService::SignalsService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ControlPath)
    , m_host(host)
{
    std::map<std::string, StandIn::ReplyType> members;
    if (const auto *objects = host.settings.find(ObjectsKey)) {
        if (!objects->is_array())
            throw StandIn::SettingsError(std::string(ObjectsKey) + ": must be a list of objects");
        for (const auto &entry : objects->get_array())
            addObject(entry, members);
    }
    m_script = std::make_unique<StandIn::Script>(host.settings.find(StandIn::Settings::MethodsKey), members);
    // Several entries may share a path, so an object is finished only after the whole list has
    // added its methods and properties.
    for (auto &[path, object] : m_objects)
        object->finishRegistration();
    registerAdaptor();
}

SignalsService::~SignalsService()
{
    // The method handlers hold `this`, so the objects leave the bus before the script and the
    // method table are destroyed.
    unregisterAdaptor();
    for (auto &[path, object] : m_objects)
        object->unregister();
}

std::string SignalsService::busName(const StandIn::Settings &settings)
{
    const std::string name = settings.stringOr(NameKey, "");
    if (name.empty())
        throw StandIn::SettingsError(std::string(NameKey) + ": the bus name to own is missing");
    return name;
}

void SignalsService::addObject(const json::value &value, std::map<std::string, StandIn::ReplyType> &members)
{
    const std::string where = std::string(ObjectsKey) + "[" + std::to_string(m_objects.size()) + "]";
    const json::object &entry = objectOf(value, where);
    refuseUnknownKeys(entry, {"path", "interface", "methods", "properties", "objectManager"}, where);
    const std::string path = stringOf(entry, "path", where, true);
    sdbus::IObject &object = objectAt(path);
    if (const auto *manager = entry.if_contains("objectManager")) {
        if (!manager->is_bool())
            throw StandIn::SettingsError(where + ": 'objectManager' must be true or false");
        // The bus library answers GetManagedObjects from the objects registered below the path.
        if (manager->get_bool())
            object.addObjectManager();
    }
    // Such an entry only places an object at the path, for example as an object manager, and needs
    // no 'interface'.
    if (!entry.contains("methods") && !entry.contains("properties"))
        return;
    const std::string interface = stringOf(entry, "interface", where, true);

    if (const auto *methods = entry.if_contains("methods")) {
        for (const auto &[name, item] : objectOf(*methods, where + ".methods")) {
            const std::string member(name);
            const std::string at = where + ".methods." + member;
            const json::object &declaration = objectOf(item, at);
            refuseUnknownKeys(declaration, {"in", "out"}, at);
            Method method{interface, stringOf(declaration, "in", at, false), stringOf(declaration, "out", at, false)};
            // An empty 'out' means the reply carries no value, which the script has to know before
            // it is built.
            members[member] = method.out.empty() ? StandIn::ReplyType::None : StandIn::ReplyType::Any;
            // The handler keeps only the member name and finds the declaration in m_methods on
            // each call. The move below must stay after this call, which still reads method.in and
            // method.out.
            object.registerMethod(interface, member, method.in, method.out,
                                  [this, member](sdbus::MethodCall call) { serve(std::move(call), member); });
            m_methods[member] = std::move(method);
        }
    }
    if (const auto *properties = entry.if_contains("properties")) {
        for (const auto &[name, item] : objectOf(*properties, where + ".properties")) {
            // The type follows from the configured value: 5 is published as u, -5 as i. The getter
            // holds its own copies of type and value, so it outlives the configuration entry and
            // gives the same value on each read.
            const std::string signature = SignalValues::signatureOf(item);
            object.registerProperty(
                interface, std::string(name), signature,
                [signature, item](sdbus::PropertyGetReply &reply) { SignalValues::append(reply, signature, item); });
        }
    }
}

sdbus::IObject &SignalsService::objectAt(const std::string &path)
{
    // A new path gets an empty pointer here, which marks it as not yet created. An object first
    // made for Emit() has no registered interface and serves only to send signals; it is kept for
    // later calls.
    auto &object = m_objects[path];
    if (!object)
        object = sdbus::createObject(m_host.connection, path);
    return *object;
}

void SignalsService::serve(sdbus::MethodCall call, const std::string &member)
{
    const Method &method = m_methods.at(member);
    try {
        // Reading the arguments can fail. The caller then gets an error and the script is not
        // advanced, so the next readable call still receives the behaviour that was due.
        m_host.recorder.record(json::object{{"interface", method.interface},
                                            {"member", member},
                                            {"sender", call.getSender()},
                                            {"args", SignalValues::readArguments(call, method.in)}});
    } catch (const std::exception &e) {
        call.createErrorReply(sdbus::Error(StandIn::ScriptedMethods::FailedErrorName, e.what())).send();
        return;
    }
    // The behaviour is taken when the call arrives, not when the answer goes out. If the first
    // call is delayed by 100 ms and the second by none, the second is answered first, yet each
    // keeps its own scripted step.
    const StandIn::Behaviour behaviour = m_script->next(member);
    const json::value reply = behaviour.reply.is_null() ? emptyValueOf(method.out) : behaviour.reply;
    // Everything is captured by value because a delayed answer runs after serve() has returned.
    auto answer = [call, error = behaviour.error, reply, out = method.out] {
        if (error) {
            call.createErrorReply(sdbus::Error(error->name, error->message)).send();
            return;
        }
        // A scripted value that does not fit the 'out' signature reaches the caller as an error
        // reply, so the call does not stay unanswered.
        try {
            auto message = call.createReply();
            if (!out.empty())
                SignalValues::append(message, out, reply);
            message.send();
        } catch (const sdbus::Error &e) {
            call.createErrorReply(e).send();
        }
    };
    m_host.loop.answer(behaviour.delay, std::move(answer));
}

void SignalsService::Emit(const std::string &path, const std::string &interface, const std::string &member,
                          const std::vector<sdbus::Variant> &arguments)
{
    try {
        sdbus::IObject &object = objectAt(path);
        auto signal = object.createSignal(interface, member);
        // The variants are unwrapped: a string and a uint32 give a signal of signature "su", not
        // "vv", as subscribers expect from the real arguments.
        for (const auto &argument : arguments)
            SignalValues::appendContent(signal, argument);
        object.emitSignal(signal);
    } catch (const sdbus::Error &) {
        throw;
    } catch (const std::exception &e) {
        throw sdbus::Error(StandIn::ScriptedMethods::FailedErrorName, e.what());
    }
}

} // namespace Platform
