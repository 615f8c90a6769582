#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <map>
#include <memory>
#include <ru.zyl.Talvor.StandIn.SignalsControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Platform {

/// A platform service that our programs only listen to: it owns the name its configuration gives,
/// answers the methods and properties the configuration lists, and emits whatever signal a test asks
/// for through its control interface, from its own connection, so that subscriptions that name the
/// service as sender receive it.
class SignalsService final : public sdbus::AdaptorInterfaces<ru::zyl::Talvor::StandIn::SignalsControl_adaptor> {
public:
    static constexpr const char *ControlPath = "/ru/zyl/Talvor/StandIn/Signals";
    static constexpr const char *NameKey = "name";
    static constexpr const char *ObjectsKey = "objects";

    explicit SignalsService(const StandIn::Host &host);
    ~SignalsService();

    /// The bus name of the configuration; throws StandIn::SettingsError without one.
    static std::string busName(const StandIn::Settings &settings);

private:
    struct Method {
        std::string interface;
        std::string in;
        std::string out;
    };

    void Emit(const std::string &path, const std::string &interface, const std::string &member,
              const std::vector<sdbus::Variant> &arguments) override;

    void addObject(const boost::json::value &entry, std::map<std::string, StandIn::ReplyType> &members);
    void serve(sdbus::MethodCall call, const std::string &member);
    sdbus::IObject &objectAt(const std::string &path);

    StandIn::Host m_host;
    std::map<std::string, std::unique_ptr<sdbus::IObject>> m_objects;
    std::map<std::string, Method> m_methods;
    std::unique_ptr<StandIn::Script> m_script;
};

} // namespace Platform
