/*
 * Checks a package's desktop file and the facts that depend on it. While entries pass through,
 * accepts collects files below the shared directory and picks out the one desktop file, whose
 * contents validate hands to a series of section checks. The shared files and the D-Bus command
 * wait until finish, because the organization name comes from the desktop file, which may arrive
 * after them. The root path and mappings must be set before finish, which uses them to find the
 * command on disk.
 */
#include "validator/Desktop.h"

#include "appcard/ManifestEntry.h"
#include "package/PackageMappings.h"
#include "validator/DesktopAttestation.h"
#include "validator/DesktopCapabilities.h"
#include "validator/DesktopDefault.h"
#include "validator/DesktopGroups.h"
#include "validator/DesktopIntents.h"
#include "validator/DesktopKestjail.h"
#include "validator/messages/DesktopMessages.h"
#include "validator/messages/GeneralMessages.h"
#include "validator/messages/KestjailMessages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <system_error>

namespace Validator {
namespace {

constexpr const char *kSharedDirectory = "/usr/share/common/";
// Message numbers count within their own table, so 0 means a missing desktop file among the
// desktop messages and a forbidden location among the general ones.
constexpr unsigned kDesktopFileMissing = 0;
constexpr unsigned kDesktopFileMissingWarning = 1;
constexpr unsigned kBrokenDesktopFile = 15;
constexpr unsigned kInstallationNotAllowed = 0;
constexpr unsigned kExecDBusIncorrect = 18;

using SubValidatorFactory = std::function<std::unique_ptr<ISubValidator>(
    const std::shared_ptr<RpmMeta> &, const std::shared_ptr<Config> &, const std::shared_ptr<Logger> &)>;

template <typename T>
SubValidatorFactory subValidatorFactoryOf()
{
    return [](const std::shared_ptr<RpmMeta> &meta, const std::shared_ptr<Config> &config,
              const std::shared_ptr<Logger> &logger) { return std::make_unique<T>(meta, config, logger); };
}

// The order matters: later sections read the flags that earlier ones leave in the log.
const std::vector<SubValidatorFactory> &subValidatorFactories()
{
    // Built once and reused; it holds only factories, so no state passes from one package to the
    // next through it.
    static const std::vector<SubValidatorFactory> factories = {
        subValidatorFactoryOf<DesktopDefault>(),     subValidatorFactoryOf<DesktopKestjail>(),     subValidatorFactoryOf<DesktopIntents>(),
        subValidatorFactoryOf<DesktopAttestation>(), subValidatorFactoryOf<DesktopCapabilities>(),
    };
    return factories;
}

// Cuts off arguments: "/usr/bin/foo --daemon" gives "/usr/bin/foo". Without a space, find returns
// npos and the whole text is kept.
std::string firstWord(const std::string &text)
{
    return text.substr(0, text.find(' '));
}

} // namespace

Desktop::Desktop(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void Desktop::setRootPath(const std::string &directory)
{
    m_rootPath = directory;
}

void Desktop::setMappings(const std::vector<Core::PKM::Mapping> &mappings)
{
    m_mappings = mappings;
}

bool Desktop::accepts(const std::string &packagePath, const std::string &localFile)
{
    // Recorded before the name test, since these files are almost never the desktop file itself
    // and would be lost after the early return.
    if (packagePath.starts_with(kSharedDirectory))
        m_sharedFiles.push_back(packagePath);
    // Only the file named after the package counts: for package "foo" that is
    // /usr/share/applications/foo.desktop. Other desktop files are not taken up here.
    if (packagePath != m_config->desktopDirectory() + m_meta->name() + ".desktop")
        return false;
    // Kept so that finish can parse the file again once all entries have been seen.
    m_desktopFile = localFile;
    return true;
}

void Desktop::validate(const std::string &packagePath, const std::string &localFile)
{
    // Stops at a file that does not parse, so the section checks can assume a readable one.
    if (!AppCard::ManifestEntry::fromFilename(localFile)) {
        m_logger->log<Messages::desktop>(kBrokenDesktopFile);
        return;
    }
    // Each section gets a fresh checker, so what one learns reaches the next only through the
    // shared log.
    for (const auto &factory : subValidatorFactories())
        factory(m_meta, m_config, m_logger)->validate(packagePath, localFile);
}

void Desktop::finish()
{
    // The flag is left in the log during validation. Without it there is no desktop file to take
    // an organization or command from, so the remaining checks are skipped.
    if (!m_logger->getFlag(Logger::DesktopFileSeen)) {
        m_logger->log<Messages::desktop>(m_config->requiresDesktopFile() ? kDesktopFileMissing
                                                                         : kDesktopFileMissingWarning);
        return;
    }
    // The file parsed while it was validated; if it no longer does, it changed underneath the run.
    const auto entry = AppCard::ManifestEntry::fromFilename(m_desktopFile);
    if (!entry) {
        m_logger->log<Messages::desktop>(kBrokenDesktopFile);
        return;
    }
    checkSharedFiles(entry->appOrgname());
    if (!m_logger->getFlag(Logger::NoSandboxSection))
        checkExecDBus(*entry);
}

void Desktop::checkSharedFiles(const std::string &organization)
{
    const std::string directory = kSharedDirectory + organization;
    for (const auto &path : m_sharedFiles) {
        // The slash keeps similar names apart: for organization "com.foo", the path
        // /usr/share/common/com.foo/a passes, while /usr/share/common/com.foobar/a is logged.
        if (path == directory || path.starts_with(directory + "/"))
            continue;
        m_logger->log<Messages::general>(kInstallationNotAllowed, {path});
    }
}

void Desktop::checkExecDBus(const AppCard::ManifestEntry &entry)
{
    const char *group = DesktopGroups::sandboxGroupOf(entry);
    // ExecDBus is optional; without a sandbox group or this key there is nothing to check.
    if (!group || !entry.contains(group, "ExecDBus"))
        return;
    std::string command = firstWord(entry.value(group, "ExecDBus"));
    std::string binPath = "/usr/bin/" + m_meta->name();
    std::string libexecPath = "/usr/libexec/" + m_meta->name();
    // Without mappings the package layout equals the layout on disk, so only the file lookup needs
    // the root in front, and the command is still compared as a package path.
    std::string onDisk = m_rootPath + command;
    if (!m_mappings.empty()) {
        // With mappings, all three paths are moved to their places under the root, so that the
        // comparisons below stay between paths of the same kind. The command then already is the
        // path on disk.
        binPath = inRoot(binPath);
        command = inRoot(command);
        libexecPath = inRoot(libexecPath);
        onDisk = command;
    }
    // Symbolic links are followed for the libexec test, so a command that links into that
    // directory passes. The comparison with the binary uses the command as written.
    const std::string resolved = resolvePath(onDisk);
    if (command == binPath || resolved.find(libexecPath) != std::string::npos)
        return;
    m_logger->log<Messages::kestjail>(kExecDBusIncorrect);
}

std::string Desktop::inRoot(const std::string &packagePath) const
{
    // The mapping is applied to the package path first and the root is put in front of the result.
    return m_rootPath + "/" + Core::PKM::mapPackagePath(packagePath, m_mappings).string();
}

std::string Desktop::resolvePath(const std::string &path)
{
    // realpath writes into the caller's buffer, which must hold PATH_MAX bytes.
    char resolved[PATH_MAX] = {};
    if (!realpath(path.c_str(), resolved)) {
        std::cerr << "ExecDBus error: " << std::generic_category().message(errno) << std::endl;
        // An empty result contains no libexec path, so a command that cannot be resolved passes
        // only if it names the package's binary.
        return {};
    }
    return resolved;
}

} // namespace Validator
