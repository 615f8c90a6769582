/*
 * Reads the hook files and passes a package event to the invoker for each subscribed hook. The
 * two-argument run reads the directory first, while the other takes a list obtained earlier from
 * readHooks, which keeps working even if the files change in between.
 */
#include "controller/HookRunner.h"

#include "foundation/Fs.h"
#include "common/Log.h"
#include "controller/HookFile.h"

namespace Core::PKM {

HookRunner::HookRunner(const IConfiguration &configuration, IHookInvoker &invoker)
    : m_configuration(configuration)
    , m_invoker(invoker)
{
}

void HookRunner::run(EventType event, const PackageRecord &record)
{
    run(readHooks(), event, record);
}

void HookRunner::run(const std::vector<Hook> &hooks, EventType event, const PackageRecord &record)
{
    for (const Hook &hook : hooks) {
        if (hook.isSubscribedTo(event))
            m_invoker.invoke(hook, event, record);
    }
}

std::vector<Hook> HookRunner::readHooks()
{
    const std::filesystem::path &directory = m_configuration.pkmHookDirectory();
    if (!Common::Fs::exists(directory)) {
        Common::Log(Common::LogLevel::Error) << "Cannot get hooks as hooks directory does not exist: " << directory;
        // A missing directory means no hooks, so the package operation goes on.
        return {};
    }
    std::vector<Hook> hooks;
    for (const auto &entry : Common::Fs::listDirectory(directory)) {
        if (!Common::Fs::isRegularFile(entry))
            continue;
        // One try block per file, so a bad file costs only its own hook.
        try {
            hooks.push_back(parseHookFile(entry.string()));
        } catch (const std::exception &e) {
            Common::Log(Common::LogLevel::Error) << "Failed to parse hook from " << entry << ": " << e.what();
        }
    }
    return hooks;
}

} // namespace Core::PKM
