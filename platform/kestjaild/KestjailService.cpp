/*
 * Imitates the kestjail daemon on D-Bus with a small state of its own: applications, allowlists
 * and prompt choices. A table from members() gives each method its signatures, a reader that turns
 * the call into a JSON array, and a function that computes the default reply from that array. All
 * of them pass through serve, which records the call, asks the script for a behaviour and lets the
 * event loop send the answer. A second, control interface changes the applications and emits the
 * matching signals, without recording or scripting.
 */
#include "kestjaild/KestjailService.h"

#include "standin/DBusJson.h"
#include "standin/ScriptedMethods.h"

#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <sdbus-c++/Error.h>

namespace json = boost::json;

namespace Platform {
namespace {

using StandIn::ReplyType;

const json::value AllowedByDefault = 1;
const json::value NothingGranted = json::array();

// Numbers go out as int32, as the daemon answers; other JSON types as their nearest D-Bus type.
void append(sdbus::MethodReply &reply, const json::value &value)
{
    // Null stands for a method with an empty output signature, such as SetAllowlist, whose reply
    // must carry no value.
    if (value.is_null())
        return;
    if (value.is_bool())
        reply << value.get_bool();
    else if (value.is_number())
        reply << value.to_number<std::int32_t>();
    else if (value.is_string())
        reply << std::string(value.get_string());
    else if (value.is_array())
        reply << json::value_to<std::vector<std::string>>(value);
    else if (value.is_object())
        reply << StandIn::toDictionary(value.get_object());
    else
        throw sdbus::Error(StandIn::ScriptedMethods::FailedErrorName, "reply of no D-Bus type");
}

// Builds a function that extracts the arguments in the order of the template parameters, which
// must agree with the method's input signature. With std::uint32_t and a string vector, a call
// with 1000 and one name "a" becomes [1000, ["a"]].
template <typename... Values>
std::function<json::array(sdbus::MethodCall &)> reader()
{
    return [](sdbus::MethodCall &call) {
        std::tuple<Values...> values;
        std::apply([&](auto &...items) { (void)(call >> ... >> items); }, values);
        return std::apply([](const auto &...items) { return json::array{json::value_from(items)...}; }, values);
    };
}

// Only for methods whose first argument is the uid; the others have a string there or nothing at
// all.
std::uint32_t uidOf(const json::array &arguments)
{
    return arguments.at(0).to_number<std::uint32_t>();
}

} // namespace

KestjailService::KestjailService(const StandIn::Host &host)
    : m_loop(host.loop)
    , m_recorder(host.recorder)
    , m_script(host.settings.find(StandIn::Settings::MethodsKey),
               {{"GetAllowed", ReplyType::Any},
                {"PromptLaunchPermissions", ReplyType::StringList},
                {"GetAllowlist", ReplyType::StringList},
                {"SetAllowlist", ReplyType::None},
                {"GetAllowlistEnabled", ReplyType::Any},
                {"SetAllowlistEnabled", ReplyType::None},
                {"GetAlwaysAllowedApplications", ReplyType::StringList},
                {"GetAppInfo", ReplyType::Dictionary},
                {"SetShowPrompt", ReplyType::None},
                {"SetGrantedPermissions", ReplyType::None},
                {"GetApplications", ReplyType::StringList},
                {"GetAllowedApplications", ReplyType::StringList},
                {"GetShowPrompt", ReplyType::Any}})
    , m_object(sdbus::createObject(host.connection, ObjectPath))
{
    // Every entry is checked before any is taken over, because GetAppInfo later sends an entry as
    // a dictionary and needs an object for that.
    if (const json::value *applications = host.settings.find(ApplicationsKey)) {
        if (!applications->is_object())
            throw StandIn::SettingsError("'applications' must be an object keyed by desktop name");
        for (const auto &[name, info] : applications->get_object()) {
            if (!info.is_object())
                throw StandIn::SettingsError("applications." + std::string(name) + " must be an object");
        }
        m_applications = applications->get_object();
    }
    for (auto &[name, member] : members()) {
        // The handler outlives this loop and the temporary map it walks, so it holds its own
        // copies of the name and the member.
        m_object->registerMethod(
            InterfaceName, name, member.in, member.out,
            [this, name = name, member = member](sdbus::MethodCall call) { serve(std::move(call), name, member); });
    }
    // The control methods and signals have to be added before finishRegistration, which publishes
    // the object's interfaces.
    registerControl();
    m_object->finishRegistration();
}

void KestjailService::registerControl()
{
    m_object->registerSignal(InterfaceName, "ApplicationAdded", "s");
    m_object->registerSignal(InterfaceName, "ApplicationRemoved", "s");
    m_object->registerSignal(InterfaceName, "ApplicationChanged", "s");
    enum class Change { Add, Remove, Keep };
    // Makes the handler for one control method. Add overwrites an entry that already exists,
    // Remove emits its signal even for an unknown name, and Keep changes nothing and only emits.
    auto change = [this](const char *signal, Change kind) {
        return [this, signal, kind](sdbus::MethodCall call) {
            std::string name;
            call >> name;
            if (kind == Change::Add)
                m_applications[name] = json::object{{"Mode", "None"}};
            else if (kind == Change::Remove)
                m_applications.erase(name);
            // Sent after the change, so that a client asking for the list on this signal sees the
            // new state, and before the reply, so that the signal is already out when the control
            // call returns.
            auto emitted = m_object->createSignal(InterfaceName, signal);
            emitted << name;
            m_object->emitSignal(emitted);
            call.createReply().send();
        };
    };
    m_object->registerMethod(ControlInterfaceName, "addApplication", "s", "", change("ApplicationAdded", Change::Add));
    m_object->registerMethod(ControlInterfaceName, "removeApplication", "s", "",
                             change("ApplicationRemoved", Change::Remove));
    m_object->registerMethod(ControlInterfaceName, "changeApplication", "s", "",
                             change("ApplicationChanged", Change::Keep));
}

// Follows the storage order of the JSON object. Erasing an entry can move the last one into its
// place, so callers should not rely on the order after a removal.
std::vector<std::string> KestjailService::applicationNames() const
{
    std::vector<std::string> names;
    for (const auto &entry : m_applications)
        names.emplace_back(entry.key());
    return names;
}

KestjailService::~KestjailService()
{
    m_object->unregister();
}

// The handlers capture this and work on the live state, so the table stays valid only as long as
// the service. The signatures, the reader's types and the argument positions used in the handler
// have to be changed together.
std::map<std::string, KestjailService::Member> KestjailService::members()
{
    auto constant = [](json::value value) { return [value](const json::array &) { return value; }; };
    return {
        {"GetAllowed", {"s", "i", reader<std::string>(), constant(AllowedByDefault)}},
        {"PromptLaunchPermissions", {"s", "as", reader<std::string>(), constant(NothingGranted)}},
        {"GetAllowlist",
         {"u", "as", reader<std::uint32_t>(),
          [this](const json::array &arguments) { return json::value_from(m_allowlists[uidOf(arguments)]); }}},
        {"SetAllowlist",
         {"uas", "", reader<std::uint32_t, std::vector<std::string>>(),
          [this](const json::array &arguments) {
              m_allowlists[uidOf(arguments)] = json::value_to<std::vector<std::string>>(arguments.at(1));
              // A null value makes append write nothing, as the empty output signature demands.
              return json::value();
          }}},
        {"GetAllowlistEnabled",
         {"u", "i", reader<std::uint32_t>(),
          [this](const json::array &arguments) { return json::value(m_allowlistEnabled[uidOf(arguments)]); }}},
        {"SetAllowlistEnabled",
         {"ui", "", reader<std::uint32_t, std::int32_t>(),
          [this](const json::array &arguments) {
              m_allowlistEnabled[uidOf(arguments)] = arguments.at(1).to_number<std::int32_t>();
              return json::value();
          }}},
        {"GetAlwaysAllowedApplications", {"", "as", reader<>(), constant(json::array())}},
        {"GetAppInfo",
         {"s", "a{sv}", reader<std::string>(),
          [this](const json::array &arguments) {
              // An application that is not known gets the same answer as one just added through
              // the control interface, not an error.
              const json::value *info = m_applications.if_contains(arguments.at(0).get_string());
              return info ? *info : json::value(json::object{{"Mode", "None"}});
          }}},
        {"SetShowPrompt",
         {"usi", "", reader<std::uint32_t, std::string, std::int32_t>(),
          [this](const json::array &arguments) {
              // The choice is kept for each pair of uid and application: after a 0 for 1000 and
              // "a", GetShowPrompt returns 0 for that pair but still 1 for 1000 and "b".
              m_showPrompt[{uidOf(arguments), std::string(arguments.at(1).get_string())}] =
                  arguments.at(2).to_number<std::int32_t>();
              return json::value();
          }}},
        {"GetApplications",
         {"", "as", reader<>(), [this](const json::array &) { return json::value_from(applicationNames()); }}},
        // Every application is allowed unless the script says otherwise.
        {"GetAllowedApplications",
         {"", "as", reader<>(), [this](const json::array &) { return json::value_from(applicationNames()); }}},
        // The prompt is shown until a user's choice switches it off.
        {"GetShowPrompt",
         {"us", "i", reader<std::uint32_t, std::string>(),
          [this](const json::array &arguments) {
              const auto stored = m_showPrompt.find({uidOf(arguments), std::string(arguments.at(1).get_string())});
              return json::value(stored == m_showPrompt.end() ? 1 : stored->second);
          }}},
        {"SetGrantedPermissions",
         {"usas", "", reader<std::uint32_t, std::string, std::vector<std::string>>(), constant(nullptr)}},
    };
}

// Records the call before the script is asked, so calls that end in a scripted error or a delay
// are in the log too.
void KestjailService::serve(sdbus::MethodCall call, const std::string &name, const Member &member)
{
    json::array arguments = member.read(call);
    m_recorder.record(json::object{
        {"interface", InterfaceName}, {"member", name}, {"sender", call.getSender()}, {"args", arguments}});
    const StandIn::Behaviour behaviour = m_script.next(name);
    json::value reply;
    // A scripted error leaves the state untouched. A scripted reply does not: the member is still
    // applied, so its change takes effect, and only the value sent back is replaced.
    if (!behaviour.error) {
        reply = member.apply(arguments);
        if (!behaviour.reply.is_null())
            reply = behaviour.reply;
    }
    // The reply was computed when the call came in, so a delayed GetAllowlist returns the list of
    // that moment even if it is changed during the delay.
    auto answer = [call, error = behaviour.error, reply] {
        if (error) {
            call.createErrorReply(sdbus::Error(error->name, error->message)).send();
            return;
        }
        try {
            auto message = call.createReply();
            append(message, reply);
            message.send();
        } catch (const std::exception &e) {
            // Reached when the reply does not fit, for example a scripted 1.5, which has no exact
            // int32 value. The half-filled message is dropped and the caller gets an error
            // instead.
            call.createErrorReply(sdbus::Error(StandIn::ScriptedMethods::FailedErrorName, e.what())).send();
        }
    };
    m_loop.answer(behaviour.delay, std::move(answer));
}

} // namespace Platform
