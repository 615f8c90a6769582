#pragma once

#include "support/ScratchRoot.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

/// A scratch root for the runtime manager (LAUNCHWRIGHT_ROOTFS): the process's own cgroups in
/// "proc/self/cgroup" and the user's delegated subtree under "sys/fs/cgroup/<controller>/<user path>",
/// with plain "cgroup.procs" files in place of the kernel's.
class RuntimeRoot : public ScratchRoot {
public:
    RuntimeRoot();

    /// Writes "proc/self/cgroup" with one hierarchy line per entry ("cpu", "cpu,cpuacct", "name=systemd").
    void setOwnCGroups(const std::vector<std::string> &hierarchies) const;
    /// Creates the user's subtree in one controller's hierarchy.
    void delegate(const std::string &controller, const std::string &userPath) const;
    /// Makes every controller a link to one combined hierarchy "a,b" holding the user's subtree, as a
    /// kernel that mounts them together shows it.
    void delegateCombined(const std::vector<std::string> &controllers, const std::string &userPath) const;
    /// The folder of a path relative to the user's subtree in one controller's hierarchy.
    std::filesystem::path cgroup(const std::string &controller, const std::string &userPath,
                                 const std::string &relative = {}) const;

    /// Installs "usr/bin/firejail": appends its arguments as one JSON array line to `record`, then runs
    /// what follows "--", taking the program from under this root when it is there.
    void installFirejail(const std::filesystem::path &record) const;
    /// The same fake firejail at `target` (for example "/usr/bin/firejail" inside a test's mount
    /// namespace), running programs as named. Without "--", it runs the argument before "--no-gui"
    /// with `sh -c` in place of the sandbox process, as a sandboxed application's Exec line is handed to it.
    static void installFirejailAt(const std::filesystem::path &target, const std::filesystem::path &record);
    /// The argument lists the fake firejail recorded, one per run.
    static std::vector<std::vector<std::string>> firejailRuns(const std::filesystem::path &record);
};

} // namespace TestSupport
