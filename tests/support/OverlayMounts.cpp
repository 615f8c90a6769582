/*
 * Enters a mount namespace, puts a tmpfs on m_layers and mounts one overlay per directory, with
 * the upper and work folders on that tmpfs. The tmpfs, overlays and binds are recorded in
 * m_mounted as they succeed, so the destructor also undoes an overlay() that stopped halfway. A
 * refusal comes back as text with the failing step and the errno message.
 */
#include "support/OverlayMounts.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace TestSupport {

OverlayMounts::~OverlayMounts()
{
    // Newest first: binds may lie on overlays, and the overlays use the tmpfs that was mounted
    // before them. MNT_DETACH lets go of a mount even while files on it are open.
    for (auto target = m_mounted.rbegin(); target != m_mounted.rend(); ++target)
        ::umount2(target->c_str(), MNT_DETACH);
}

std::string OverlayMounts::overlay(const std::vector<fs::path> &directories)
{
    // Only the calling thread and what it starts later move; threads already running keep the old
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("mount namespace (unshare CLONE_NEWNS): ") + std::strerror(errno);
    // Nothing mounted here may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mount propagation: ") + std::strerror(errno);
    // Overlay layers must not lie on an overlay themselves, as the temporary folder may.
    if (auto refused = mount("tmpfs", m_layers.path(), "tmpfs", ""); !refused.empty())
        return refused;
    for (const auto &directory : directories) {
        // relative_path() drops the leading slash, as appending an absolute path would replace the
        // base: /usr/share gets its layer at usr/share below m_layers.
        const fs::path layer = m_layers / directory.relative_path();
        fs::create_directories(layer / "upper");
        // The kernel wants the work folder on the same filesystem as the upper one.
        fs::create_directories(layer / "work");
        const std::string options = "lowerdir=" + directory.string() + ",upperdir=" + (layer / "upper").string() +
                                    ",workdir=" + (layer / "work").string();
        if (auto refused = mount("overlay", directory, "overlay", options); !refused.empty())
            return refused;
    }
    return {};
}

std::string OverlayMounts::bind(const fs::path &source, const fs::path &target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind mount of " + source.string() + " on " + target.string() + ": " + std::strerror(errno);
    m_mounted.push_back(target);
    return {};
}

std::string OverlayMounts::mount(const char *source, const fs::path &target, const char *type,
                                 const std::string &options)
{
    if (::mount(source, target.c_str(), type, 0, options.empty() ? nullptr : options.c_str()) != 0)
        return std::string(type) + " mount on " + target.string() + ": " + std::strerror(errno);
    m_mounted.push_back(target);
    return {};
}

} // namespace TestSupport
