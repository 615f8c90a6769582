/*
 * Exports one technology under a path made from its type and keeps its power state. SetProperty()
 * changes that state, announces it and then has m_methods answer the call.
 */
#include "connman/TechnologyObject.h"

#include "standin/DBusJson.h"

namespace Platform {

// The base class and m_type use the parameter first; the move empties it, so m_path is built from
// m_type. "wifi" gives "/net/connman/technology/wifi".
TechnologyObject::TechnologyObject(const StandIn::Host &host, std::string type, bool powered)
    : AdaptorInterfaces(host.connection, "/net/connman/technology/" + type)
    , m_type(std::move(type))
    , m_path("/net/connman/technology/" + m_type)
    , m_powered(powered)
    , m_methods(getObject(), net::connman::Technology_adaptor::INTERFACE_NAME, host,
                {{"SetProperty", StandIn::ReplyType::None}})
{
    registerAdaptor();
}

TechnologyObject::~TechnologyObject()
{
    unregisterAdaptor();
}

std::map<std::string, sdbus::Variant> TechnologyObject::properties() const
{
    return {{"Name", sdbus::Variant(m_type)}, {"Type", sdbus::Variant(m_type)}, {"Powered", sdbus::Variant(m_powered)}};
}

std::map<std::string, sdbus::Variant> TechnologyObject::GetProperties()
{
    return properties();
}

void TechnologyObject::SetProperty(sdbus::Result<> &&result, std::string name, sdbus::Variant value)
{
    const boost::json::array arguments{name, StandIn::toJson(value)};
    // A refused call changes nothing and does not reach serve().
    if (name != "Powered" || !value.containsValueOfType<bool>()) {
        result.returnError(sdbus::Error("net.connman.Error.InvalidArguments", "Only Powered (a boolean) is settable"));
        return;
    }
    m_powered = value.get<bool>();
    // Emitted even when the value is the same as before, and ahead of the reply.
    emitPropertyChanged("Powered", sdbus::Variant(m_powered));
    m_methods.serve(std::move(result), "SetProperty", arguments);
}

} // namespace Platform
