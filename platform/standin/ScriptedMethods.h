#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <boost/json/array.hpp>
#include <memory>
#include <optional>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/MethodResult.h>
#include <tuple>

namespace Platform::StandIn {

/// The common part of every stand-in method: record the call, then answer it as the script says,
/// after its delay, with its error or with the value the service produces.
class ScriptedMethods {
public:
    /// The error name of a call the stand-in itself could not handle (for example an unwritable record).
    static constexpr const char *FailedErrorName = "org.freedesktop.DBus.Error.Failed";

    ScriptedMethods(sdbus::IObject &object, std::string interfaceName, const Host &host,
                    std::map<std::string, ReplyType> members);

    /// Records the call of `member` with its arguments, then answers it. `produce` (Behaviour → tuple of
    /// the reply values) runs only when no error is scripted; an sdbus::Error it throws is the reply,
    /// any other exception becomes FailedErrorName with its text.
    template <typename Produce, typename... Values>
    void serve(sdbus::Result<Values...> &&result, const std::string &member, boost::json::array arguments,
               Produce produce);
    /// The same for a method without reply values.
    void serve(sdbus::Result<> &&result, const std::string &member, boost::json::array arguments);

private:
    Behaviour take(const std::string &member, boost::json::array arguments);

    sdbus::IObject &m_object;
    std::string m_interfaceName;
    EventLoop &m_loop;
    Recorder &m_recorder;
    Script m_script;
};

template <typename Produce, typename... Values>
void ScriptedMethods::serve(sdbus::Result<Values...> &&result, const std::string &member, boost::json::array arguments,
                            Produce produce)
{
    auto pending = std::make_shared<sdbus::Result<Values...>>(std::move(result));
    try {
        const Behaviour behaviour = take(member, std::move(arguments));
        std::optional<std::tuple<Values...>> values;
        if (!behaviour.error)
            values = produce(behaviour);
        auto answer = [pending, error = behaviour.error, values = std::move(values)] {
            if (error)
                pending->returnError(sdbus::Error(error->name, error->message));
            else
                std::apply([&](const auto &...items) { pending->returnResults(items...); }, *values);
        };
        m_loop.answer(behaviour.delay, std::move(answer));
    } catch (const sdbus::Error &e) {
        pending->returnError(e);
    } catch (const std::exception &e) {
        pending->returnError(sdbus::Error(FailedErrorName, e.what()));
    }
}

} // namespace Platform::StandIn
