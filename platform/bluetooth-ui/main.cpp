#include "bluetooth-ui/BluetoothUiService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"bluetooth-ui-standin",
                                StandIn::Bus::Session,
                                {BluetoothUiService::AnswersKey},
                                [](const StandIn::Settings &) { return BluetoothUiService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<BluetoothUiService>(host); }});
}
