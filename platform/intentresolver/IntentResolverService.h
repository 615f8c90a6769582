#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

namespace Platform {

/// The intent resolver user interface: "chooses" the first candidate unless a reply
/// {"handler": ..., "hints": {...}} or an error is scripted; with no candidate it answers NotSupported.
class IntentResolverService final {
public:
    static constexpr const char *BusName = "ru.talvoros.intentresolver";
    static constexpr const char *ObjectPath = "/ru/zyl/Launchwright/IntentResolver1";
    static constexpr const char *InterfaceName = "ru.zyl.Launchwright.IntentResolver1";

    explicit IntentResolverService(const StandIn::Host &host);
    ~IntentResolverService();

private:
    void serve(sdbus::MethodCall call);

    StandIn::EventLoop &m_loop;
    StandIn::Recorder &m_recorder;
    StandIn::Script m_script;
    std::unique_ptr<sdbus::IObject> m_object;
};

} // namespace Platform
