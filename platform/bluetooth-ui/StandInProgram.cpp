#include "bluetooth-ui/BluetoothUiService.h"
#include "bluetooth-ui/ObexUiService.h"
#include "standin/Program.h"
#include "standin/Settings.h"

namespace Platform::StandIn {

namespace {

/// "mode": "pairing" (the default) serves the pairing user interface, "obex" the OBEX transfer one.
bool obexMode(const Settings &settings)
{
    const boost::json::value *mode = settings.find("mode");
    if (!mode)
        return false;
    if (mode->is_string() && mode->as_string() == "obex")
        return true;
    if (mode->is_string() && mode->as_string() == "pairing")
        return false;
    throw SettingsError("\"mode\" must be \"pairing\" or \"obex\"");
}

} // namespace

const ProgramSpec &bluetoothUiProgram()
{
    static const ProgramSpec spec{"bluetooth-ui-standin",
                                  Bus::Session,
                                  {BluetoothUiService::AnswersKey, "mode"},
                                  [](const Settings &settings) {
                                      return obexMode(settings) ? ObexUiService::BusName : BluetoothUiService::BusName;
                                  },
                                  [](const Host &host) -> std::shared_ptr<void> {
                                      if (obexMode(host.settings))
                                          return std::make_shared<ObexUiService>(host);
                                      return std::make_shared<BluetoothUiService>(host);
                                  }};
    return spec;
}

} // namespace Platform::StandIn
