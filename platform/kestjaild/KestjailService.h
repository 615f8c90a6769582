#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

namespace Platform {

/// The platform's sandbox daemon: allows every application and grants no permission unless the
/// configuration says otherwise. Its replies are sent in the scripted value's own type, so a test can
/// play a daemon that answers with an unexpected one.
class KestjailService final {
public:
    static constexpr const char *BusName = "org.kestraneos.kestjaild1";
    static constexpr const char *ObjectPath = "/org/kestraneos/kestjaild1";
    static constexpr const char *InterfaceName = "org.kestraneos.kestjaild1";

    explicit KestjailService(const StandIn::Host &host);
    ~KestjailService();

private:
    void serve(sdbus::MethodCall call, const std::string &member);

    StandIn::EventLoop &m_loop;
    StandIn::Recorder &m_recorder;
    StandIn::Script m_script;
    std::unique_ptr<sdbus::IObject> m_object;
};

} // namespace Platform
