// wicketd-standin: the authentication daemon's stand-in for tests and the demo.
#include "WicketdStandIn.h"
#include "standin/QtProgram.h"

int main(int argc, char **argv)
{
    using Platform::Wicketd::WicketdStandIn;
    return Platform::StandIn::runQtProgram(argc, argv,
                                           {"wicketd-standin", false, "ru.zyl.AuthService",
                                            WicketdStandIn::serviceKeys(),
                                            [](const Platform::StandIn::Settings &settings, QDBusConnection bus) {
                                                auto service = std::make_shared<WicketdStandIn>(settings, bus);
                                                // start() runs before the object is handed over, so
                                                // the program gets a service that already listens on
                                                // its socket and holds its bus name; if start()
                                                // throws, the exception leaves the lambda and the
                                                // shared pointer destroys the object.
                                                service->start();
                                                return service;
                                            }});
}
