#include "bluetooth-ui/BluetoothUiService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &bluetoothUiProgram()
{
    static const ProgramSpec spec{"bluetooth-ui-standin",
                                  Bus::Session,
                                  {BluetoothUiService::AnswersKey},
                                  [](const Settings &) { return BluetoothUiService::BusName; },
                                  [](const Host &host) { return std::make_shared<BluetoothUiService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
