#include "support/BusFlood.h"

#include <fstream>
#include <sstream>

namespace TestSupport {

ProcessResult sendFlood(const BusFlood &flood, uid_t user)
{
    // The script goes in on standard input: the user may not be able to read the source tree.
    std::ifstream file(TALVOR_BUS_FLOOD);
    std::stringstream script;
    script << file.rdbuf();
    Process::Options options;
    options.input = script.str();
    const std::string id = std::to_string(user);
    return Process::run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/python3", "-",
                         "--address", flood.address, "--dest", flood.destination, "--path", flood.path, "--interface",
                         flood.interface, "--method", flood.method, "--signature", flood.signature, "--arguments",
                         flood.arguments, "--count", std::to_string(flood.count), "--in-flight",
                         std::to_string(flood.inFlight)},
                        options);
}

} // namespace TestSupport
