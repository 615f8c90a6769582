/*
 * Asks the developer mode service over one system-bus connection, opened in the constructor and
 * reused by each isEnabled call.
 */
#include "controller/DeveloperModeProxy.h"

#include "common/Log.h"

namespace Core::PKM {

DeveloperModeProxy::DeveloperModeProxy()
    : m_client(std::make_unique<Common::Sdbus::Client<DeveloperModeGlue>>(
          sdbus::createSystemBusConnection(), "ru.zyl.developermode", "/", Common::Sdbus::EventLoop::Thread))
{
}

bool DeveloperModeProxy::isEnabled() noexcept
{
    try {
        return m_client->IsEnabled();
    } catch (const sdbus::Error &e) {
        Common::Log(Common::LogLevel::Error) << e.getMessage();
        Common::Log(Common::LogLevel::Error) << "Couldn't check if developer mode is enabled";
        // A failed call reads as developer mode off; only the log tells the two apart.
        return false;
    }
}

} // namespace Core::PKM
