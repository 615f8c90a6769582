/*
 * Starts one of two user-interface services on the session bus, picked by the "mode" setting. Both
 * lambdas below ask obexMode(), so the bus name and the service object agree for the same
 * settings.
 */
#include "bluetooth-ui/BluetoothUiService.h"
#include "bluetooth-ui/ObexUiService.h"
#include "standin/Program.h"
#include "standin/Settings.h"

namespace {

/// "mode": "pairing" (the default) serves the pairing user interface, "obex" the OBEX transfer one.
bool obexMode(const Platform::StandIn::Settings &settings)
{
    const boost::json::value *mode = settings.find("mode");
    if (!mode)
        return false;
    if (mode->is_string() && mode->as_string() == "obex")
        return true;
    if (mode->is_string() && mode->as_string() == "pairing")
        return false;
    // Reached by a value that is not a string, such as 5, and by any other string, such as "Obex",
    // because the comparison is exact.
    throw Platform::StandIn::SettingsError("\"mode\" must be \"pairing\" or \"obex\"");
}

} // namespace

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"bluetooth-ui-standin",
                                StandIn::Bus::Session,
                                {BluetoothUiService::AnswersKey, "mode"},
                                [](const StandIn::Settings &settings) {
                                    return obexMode(settings) ? ObexUiService::BusName : BluetoothUiService::BusName;
                                },
                                [](const StandIn::Host &host) -> std::shared_ptr<void> {
                                    // The two branches return different pointer types, so the
                                    // lambda needs its explicit std::shared_ptr<void> return type.
                                    if (obexMode(host.settings))
                                        return std::make_shared<ObexUiService>(host);
                                    return std::make_shared<BluetoothUiService>(host);
                                }});
}
