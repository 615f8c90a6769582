/*
 * Serves launchProcess on a D-Bus object registered by hand, reading the application from the
 * message, recording the call and sending an empty reply.
 */
#include "glimmark/WindowModelService.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace Platform {

WindowModelService::WindowModelService(const StandIn::Host &host)
    : m_recorder(host.recorder)
    , m_object(sdbus::createObject(host.connection, ObjectPath))
{
    // The handler captures this, so it must not outlive the service; the destructor's unregister
    // sees to that.
    m_object->registerMethod(InterfaceName, "launchProcess", "s", "", [this](sdbus::MethodCall call) {
        std::string application;
        call >> application;
        // Has the same fields as the launcher model's records, so both read alike.
        m_recorder.record(json::object{{"interface", InterfaceName},
                                       {"member", "launchProcess"},
                                       {"sender", call.getSender()},
                                       {"args", json::array{json::value(application)}}});
        // Callers send without awaiting a reply; answering one costs nothing.
        call.createReply().send();
    });
    m_object->finishRegistration();
}

WindowModelService::~WindowModelService()
{
    m_object->unregister();
}

} // namespace Platform
