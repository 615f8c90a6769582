// Preloaded into an application (LD_PRELOAD=libvexil-driver-hook.so), brings up the driver emulator on
// a thread of its own so that the application's own start is not held up.
#include "DriverEmulator.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

namespace {

std::string environment(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string programName()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.filename().string();
}

__attribute__((constructor)) void startDriver()
{
    using Platform::DriverEmulator;
    // A program that the application starts must not announce itself as the application.
    unsetenv("LD_PRELOAD");
    try {
        const std::string script = environment(DriverEmulator::ScriptVariable, {});
        DriverEmulator driver(environment(DriverEmulator::SocketVariable, DriverEmulator::DefaultSocket),
                              environment(DriverEmulator::NameVariable, programName()),
                              script.empty() ? boost::json::object{} : DriverEmulator::readScript(script),
                              environment(DriverEmulator::RecordVariable, {}));
        std::thread([driver = std::move(driver)]() mutable {
            try {
                driver.run();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "vexil-driver-hook: %s\n", e.what());
            }
        }).detach();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexil-driver-hook: %s\n", e.what());
    }
}

} // namespace
