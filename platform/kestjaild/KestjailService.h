#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>
#include <string>
#include <vector>

namespace Platform {

/// The platform's sandbox daemon: allows every application and grants no permission unless the
/// configuration says otherwise, and keeps each user's allowlist, its switch and the permissions
/// granted to applications while it runs. Its replies are sent in the scripted value's own type, so a
/// test can play a daemon that answers with an unexpected one.
class KestjailService final {
public:
    static constexpr const char *BusName = "org.kestraneos.kestjaild1";
    static constexpr const char *ObjectPath = "/org/kestraneos/kestjaild1";
    static constexpr const char *InterfaceName = "org.kestraneos.kestjaild1";
    /// Configuration key: the answers of GetAppInfo by desktop name, {"<name>": {"Mode": "..."}};
    /// a name it lacks gets {"Mode": "None"}.
    static constexpr const char *ApplicationsKey = "applications";
    /// The interface through which a test adds and removes known applications.
    static constexpr const char *ControlInterfaceName = "ru.zyl.Talvor.StandIn.KestjaildControl";

    explicit KestjailService(const StandIn::Host &host);
    ~KestjailService();

private:
    /// One method: how its arguments are read (as the record shows them) and what it does with
    /// them when no error is scripted; the value it answers, null for none.
    struct Member {
        std::string in;
        std::string out;
        std::function<boost::json::array(sdbus::MethodCall &)> read;
        std::function<boost::json::value(const boost::json::array &)> apply;
    };

    std::map<std::string, Member> members();
    void serve(sdbus::MethodCall call, const std::string &name, const Member &member);
    void registerControl();
    std::vector<std::string> applicationNames() const;

    StandIn::EventLoop &m_loop;
    StandIn::Recorder &m_recorder;
    StandIn::Script m_script;
    boost::json::object m_applications;
    std::map<std::uint32_t, std::vector<std::string>> m_allowlists;
    std::map<std::uint32_t, std::int32_t> m_allowlistEnabled;
    std::map<std::pair<std::uint32_t, std::string>, std::int32_t> m_showPrompt;
    std::unique_ptr<sdbus::IObject> m_object;
};

} // namespace Platform
