// vexil-driver-standin [--socket <path>] [--name <application>] [--script <file>]: plays an
// in-application driver of the automation bridge until the bridge closes the connection or a
// "closeApp" arrives.
#include "DriverEmulator.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    using Platform::DriverEmulator;
    std::string socket = DriverEmulator::DefaultSocket;
    std::string name = "vexil-driver-standin";
    std::string script;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 == argc || (option != "--socket" && option != "--name" && option != "--script")) {
            std::fprintf(stderr, "usage: %s [--socket <path>] [--name <application>] [--script <file>]\n", argv[0]);
            return 2;
        }
        (option == "--socket" ? socket : option == "--name" ? name : script) = argv[++i];
    }
    try {
        DriverEmulator(socket, name, script.empty() ? boost::json::object{} : DriverEmulator::readScript(script)).run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexil-driver-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
