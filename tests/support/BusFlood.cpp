#include "support/BusFlood.h"

#include <fstream>
#include <sstream>

namespace TestSupport {

ProcessResult sendFlood(const BusFlood &flood, uid_t user)
{
    // The script goes in on the command line, as the user may not be able to read the source tree;
    // the arguments on standard input, as a command line holds no megabyte strings.
    std::ifstream file(TALVOR_BUS_FLOOD);
    std::stringstream script;
    script << file.rdbuf();
    Process::Options options;
    options.input = flood.arguments;
    const std::string id = std::to_string(user);
    return Process::run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/python3", "-c",
                         script.str(), "--address", flood.address, "--dest", flood.destination, "--path", flood.path,
                         "--interface", flood.interface, "--method", flood.method, "--signature", flood.signature,
                         "--count", std::to_string(flood.count), "--in-flight", std::to_string(flood.inFlight)},
                        options);
}

} // namespace TestSupport
