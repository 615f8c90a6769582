// A power cut, as near as a test can come to one: the daemon works on a journalled ext4 in a loop
// image, and the moment an operation has answered (or signalled), or while the daemon stands still
// inside an install, the loop device is copied with O_DIRECT reads. Those see what the file system
// has submitted to the device, not what still waits in the page cache, as a disk does when the
// power goes. The copy is then recovered from its journal and mounted: every package that its
// database lists must be there whole, and an install cut short must be whole or gone once a daemon
// has started on it.

#include "support/DaemonProcess.h"

#include <csignal>
#include <future>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string output(const ProcessResult &result)
{
    return "exit " + std::to_string(result.exitCode) + ": " + result.out + result.err;
}

/// A fresh journalled ext4 (mkfs defaults, no "discard") in a loop image, mounted while it lives;
/// TMPDIR points into it, so that the scratch roots and everything else the fixture makes lie on it.
class LoopFileSystem {
public:
    LoopFileSystem()
    {
        // Made once per process, so that they outlive the mount.
        TestPki::shared();
        signedViewer("1.0");
        signedViewer("2.0");
        std::ofstream(m_image).close();
        fs::resize_file(m_image, 64 << 20);
        if (::geteuid() != 0) {
            m_skipReason = "mounting a loop image needs root";
            return;
        }
        const ProcessResult made = Process::run({"mkfs.ext4", "-q", "-F", m_image.string()});
        if (made.exitCode != 0) {
            m_skipReason = "mkfs.ext4 failed, " + output(made);
            return;
        }
        fs::create_directories(m_mountPoint);
        const ProcessResult mounted = Process::run({"mount", "-o", "loop", m_image.string(), m_mountPoint.string()});
        if (mounted.exitCode != 0) {
            m_skipReason = "cannot mount a loop image here (" + output(mounted) + ")";
            return;
        }
        m_mounted = true;
        const ProcessResult source = Process::run({"findmnt", "-n", "-o", "SOURCE", "--target", m_mountPoint.string()});
        m_device = source.out.substr(0, source.out.find('\n'));
        if (!m_device.starts_with("/dev/loop")) {
            m_skipReason = "the image is not mounted through a loop device: " + m_device;
            return;
        }
        m_tmpdir.emplace("TMPDIR", m_mountPoint.string());
    }
    LoopFileSystem(const LoopFileSystem &) = delete;
    LoopFileSystem &operator=(const LoopFileSystem &) = delete;

    ~LoopFileSystem()
    {
        m_tmpdir.reset();
        if (m_mounted)
            Process::run({"umount", m_mountPoint.string()});
    }

    const std::string &skipReason() const { return m_skipReason; }
    const fs::path &mountPoint() const { return m_mountPoint; }
    const std::string &device() const { return m_device; }
    const fs::path &scratch() const { return m_scratch.path(); }

private:
    TempDir m_scratch{"pkm-power-loss"};
    fs::path m_image = m_scratch / "live.img";
    fs::path m_mountPoint = m_scratch / "live";
    std::string m_device;
    bool m_mounted = false;
    std::string m_skipReason;
    std::optional<ScopedEnv> m_tmpdir;
};

/// What the disk holds at one instant: the device copied, its journal replayed, mounted read-only.
class DiskCopy {
public:
    DiskCopy(const LoopFileSystem &live, const std::string &name)
        : m_image(live.scratch() / (name + ".img"))
        , m_mountPoint(live.scratch() / name)
    {
        const ProcessResult copied = Process::run({"dd", "if=" + live.device(), "of=" + m_image.string(), "bs=1M",
                                                   "iflag=direct", "conv=sparse", "status=none"});
        EXPECT_EQ(copied.exitCode, 0) << output(copied);
        // 1: the journal was replayed or an orphan list cleared.
        const ProcessResult checked = Process::run({"e2fsck", "-f", "-y", m_image.string()});
        EXPECT_LE(checked.exitCode, 1) << output(checked);
        fs::create_directories(m_mountPoint);
        const ProcessResult mounted = Process::run({"mount", "-o", "loop,ro", m_image.string(), m_mountPoint.string()});
        EXPECT_EQ(mounted.exitCode, 0) << output(mounted);
        m_mounted = mounted.exitCode == 0;
    }
    DiskCopy(const DiskCopy &) = delete;
    DiskCopy &operator=(const DiskCopy &) = delete;

    ~DiskCopy()
    {
        if (m_mounted)
            Process::run({"umount", m_mountPoint.string()});
        fs::remove(m_image);
    }

    const fs::path &mountPoint() const { return m_mountPoint; }

private:
    fs::path m_image;
    fs::path m_mountPoint;
    bool m_mounted = false;
};

std::string contentOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class DaemonPowerLoss : public LoopFileSystem, public DaemonProcess {
protected:
    void SetUp() override
    {
        if (!skipReason().empty())
            GTEST_SKIP() << skipReason();
        DaemonProcess::SetUp();
        startDaemon();
    }

    void TearDown() override
    {
        if (skipReason().empty())
            DaemonProcess::TearDown();
    }

    /// The path on the copy that stands where the live path is.
    fs::path onCopy(const DiskCopy &copy, const fs::path &live) const
    {
        return copy.mountPoint() / live.lexically_relative(mountPoint());
    }

    /// Every package that the copy's database lists has the files, links and mappings of the live
    /// one, byte for byte; the live database is the truth, as the daemon answered after it.
    /// Returns the ids listed.
    std::vector<std::string> expectListedPackagesWhole(const DiskCopy &copy)
    {
        const Core::Configuration configuration;
        const Core::PKM::DatabasePathResolver resolver(configuration);
        std::vector<std::string> listed;
        const fs::path database = onCopy(copy, configuration.pkmDatabaseDirectory());
        if (!fs::exists(database))
            return listed;
        for (const auto &entry : fs::directory_iterator(database)) {
            const std::string id = entry.path().filename().string();
            if (!fs::is_symlink(entry.path() / "current"))
                continue;
            listed.push_back(id);
            const fs::path liveBase = resolver.packageBaseDirectory(id);
            const fs::path version = fs::read_symlink(entry.path() / "current");
            EXPECT_EQ(version, fs::read_symlink(liveBase / "current")) << id;
            for (const auto &file : fs::recursive_directory_iterator(liveBase / version)) {
                const fs::path copied = onCopy(copy, file.path());
                if (file.is_symlink()) {
                    EXPECT_TRUE(fs::is_symlink(copied)) << copied;
                    if (fs::is_symlink(copied)) {
                        EXPECT_EQ(fs::read_symlink(copied), fs::read_symlink(file.path())) << copied;
                    }
                } else if (file.is_regular_file()) {
                    EXPECT_TRUE(fs::is_regular_file(copied)) << copied;
                    EXPECT_EQ(contentOf(copied), contentOf(file.path())) << "not whole on disk: " << copied;
                }
            }
            const fs::path mappingList = resolver.packageMappingListFile(id, Core::PKM::UsingPackageDirectory::Current);
            const Core::PKM::PathListFile mappings(mappingList);
            for (const auto &mapping : mappings.paths()) {
                const fs::path copied = onCopy(copy, mapping);
                EXPECT_TRUE(fs::is_symlink(copied) || fs::is_directory(copied)) << "mapping lost: " << copied;
                if (fs::is_symlink(mapping) && fs::is_symlink(copied)) {
                    EXPECT_EQ(fs::read_symlink(copied), fs::read_symlink(mapping)) << copied;
                }
            }
        }
        return listed;
    }
};

TEST_F(DaemonPowerLoss, WhatAnOperationAnsweredIsOnDiskWhole)
{
    const std::vector<std::string> viewer{kViewerId};

    install(signedViewer("1.0"));
    {
        const DiskCopy disk(*this, "installed");
        EXPECT_EQ(expectListedPackagesWhole(disk), viewer) << "an answered install is not on disk";
    }

    install(signedViewer("2.0"));
    ASSERT_TRUE(waitFor([&] { return !upgraded().empty(); })) << log();
    {
        const DiskCopy disk(*this, "upgraded");
        EXPECT_EQ(expectListedPackagesWhole(disk), viewer);
        const fs::path current = onCopy(
            disk, Core::PKM::DatabasePathResolver(Core::Configuration()).packageBaseDirectory(kViewerId) / "current");
        EXPECT_TRUE(fs::read_symlink(current).filename().string().starts_with("2.0"))
            << "the upgrade is not on disk: " << fs::read_symlink(current);
    }

    remove(kViewerId);
    {
        const DiskCopy disk(*this, "removed");
        EXPECT_TRUE(expectListedPackagesWhole(disk).empty()) << "an answered removal is not on disk";
        const fs::path program = onCopy(disk, root("/usr/bin/ru.example.viewer"));
        EXPECT_FALSE(fs::is_symlink(program)) << "a mapping of the removed package is left on disk";
    }
}

} // namespace

namespace {

/// A system call of the package operation, the n-th of its kind that one thread makes.
struct Moment {
    std::string call;
    int n;
};

/// What an installed viewer holds: its version directory's files and its mapping list.
struct InstalledViewer {
    std::map<fs::path, std::string> files;
    std::vector<fs::path> mappings;
};

/// The scratch root itself lies on a journalled ext4 in a loop image, as a device keeps its package
/// database, while the buses and logs stay elsewhere. The daemon is stopped at one system call of an
/// install, the device is copied with O_DIRECT reads (what the disk holds at that instant, as a
/// power cut leaves it), the daemon is killed and the copy is mounted in the root's place, its
/// journal replayed, for a daemon to start on: the copy then goes on as the device.
class DaemonPowerCut : public DaemonProcess {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a loop image needs root";
        viewerWithManyFiles("1.0");
        // Made from the root as it is, then mounted over it.
        std::ofstream(image()).close();
        fs::resize_file(image(), 96 << 20);
        const ProcessResult made = Process::run({"mkfs.ext4", "-q", "-F", "-d", root.path().string(), image().string()});
        if (made.exitCode != 0)
            GTEST_SKIP() << "mkfs.ext4 cannot make the image: " << output(made);
        const std::string refusal = mountOverRoot(image());
        if (!refusal.empty())
            GTEST_SKIP() << refusal;
        DaemonProcess::SetUp();
        startDaemon();
    }

    void TearDown() override
    {
        if (!m_mounted)
            return;
        DaemonProcess::TearDown();
        Process::run({"umount", root.path().string()});
    }

    fs::path image() const { return m_images / ("device-" + std::to_string(m_generation) + ".img"); }

    std::string mountOverRoot(const fs::path &file)
    {
        const ProcessResult mounted = Process::run({"mount", "-o", "loop", file.string(), root.path().string()});
        if (mounted.exitCode != 0)
            return "cannot mount a loop image here (" + output(mounted) + ")";
        m_mounted = true;
        const ProcessResult source = Process::run({"findmnt", "-n", "-o", "SOURCE", "--target", root.path().string()});
        m_device = source.out.substr(0, source.out.find('\n'));
        return m_device.starts_with("/dev/loop") ? "" : "the image is not mounted through a loop device: " + m_device;
    }

    /// strace on the daemon for an install: stopping it at the moment, or else tracing the calls.
    std::unique_ptr<Process> attachStrace(const std::optional<Moment> &moment)
    {
        fs::remove(trace());
        fs::remove(straceMessages());
        std::vector<std::string> argv{"strace", "-f", "-p", std::to_string(daemon->pid()), "-o", trace().string()};
        if (moment)
            argv.insert(argv.end(), {"-e", "trace=" + moment->call, "-e",
                                     "inject=" + moment->call + ":signal=STOP:when=" + std::to_string(moment->n)});
        else
            argv.insert(argv.end(), {"-e", "trace=" + std::string(kCalls)});
        auto strace = std::make_unique<Process>(argv, Process::Options{}, std::string(), straceMessages().string());
        if (!waitFor([&] { return read(straceMessages()).find("attached") != std::string::npos; }, 10s))
            return nullptr;
        return strace;
    }

    /// One install traced: how many calls of each kind one thread made at most, and what it left.
    std::pair<std::map<std::string, int>, InstalledViewer> tracedInstall()
    {
        auto strace = attachStrace(std::nullopt);
        if (!strace)
            return {};
        install(viewerWithManyFiles("1.0"));
        strace->stop(SIGINT);
        std::map<std::pair<std::string, std::string>, int> perThread;
        std::istringstream in(read(trace()));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string thread;
            std::string call;
            fields >> thread >> call;
            if (const auto open = call.find('('); open != std::string::npos && open > 0)
                ++perThread[{thread, call.substr(0, open)}];
        }
        std::map<std::string, int> counts;
        for (const auto &[key, count] : perThread)
            counts[key.second] = std::max(counts[key.second], count);
        return {counts, installedViewer()};
    }

    InstalledViewer installedViewer() const
    {
        const Core::Configuration configuration;
        const Core::PKM::DatabasePathResolver resolver(configuration);
        InstalledViewer viewer;
        const fs::path current = resolver.packageCurrentDirectory(kViewerId);
        for (const auto &file : fs::recursive_directory_iterator(current)) {
            if (file.is_regular_file())
                viewer.files.emplace(file.path().lexically_relative(current), contentOf(file.path()));
        }
        viewer.mappings =
            Core::PKM::PathListFile(resolver.packageMappingListFile(kViewerId, Core::PKM::UsingPackageDirectory::Current))
                .paths();
        return viewer;
    }

    /// Installs with the daemon stopped at the moment, copies the device, and starts a daemon on the
    /// copy in the device's place. False when the install never reached the moment.
    bool cutPowerAt(const Moment &moment)
    {
        auto strace = attachStrace(moment);
        if (!strace)
            return false;
        auto answered = std::async(std::launch::async, [this] {
            try {
                install(viewerWithManyFiles("1.0"));
                return true;
            } catch (const sdbus::Error &) {
                return false;
            }
        });
        const bool stopped = waitFor([&] { return answered.wait_for(0s) == std::future_status::ready || allStopped(); }, 60s);
        ++m_generation;
        const ProcessResult copied = Process::run({"dd", "if=" + m_device, "of=" + image().string(), "bs=1M",
                                                   "iflag=direct", "conv=sparse", "status=none"});
        daemon->stop(SIGKILL);
        const bool reached = !answered.get() && stopped;
        strace->wait(10s);
        client.reset();
        EXPECT_EQ(copied.exitCode, 0) << output(copied);
        const ProcessResult unmounted = Process::run({"umount", root.path().string()});
        EXPECT_EQ(unmounted.exitCode, 0) << output(unmounted);
        m_mounted = unmounted.exitCode != 0;
        fs::remove(m_images / ("device-" + std::to_string(m_generation - 1) + ".img"));
        // 1: the journal was replayed or an orphan list cleared.
        const ProcessResult checked = Process::run({"e2fsck", "-f", "-y", image().string()});
        EXPECT_LE(checked.exitCode, 1) << output(checked);
        const std::string refusal = mountOverRoot(image());
        EXPECT_EQ(refusal, "");
        startDaemon();
        return reached;
    }

    /// Every thread of the daemon is stopped.
    bool allStopped() const
    {
        const fs::path tasks = "/proc/" + std::to_string(daemon->pid()) + "/task";
        std::error_code error;
        for (const auto &task : fs::directory_iterator(tasks, error)) {
            const std::string stat = read(task.path() / "stat");
            const auto state = stat.find(") ");
            if (state == std::string::npos || (stat[state + 2] != 't' && stat[state + 2] != 'T'))
                return false;
        }
        return !error;
    }

    /// The viewer is installed with every file, link and binding it had when installed whole, or
    /// nothing of it is left.
    void expectWholeOrGone(const InstalledViewer &whole)
    {
        const auto record = package();
        expectConsistent(record ? std::optional(record->at("general.version")) : std::nullopt, false);
        expectOnlyListedLiveLinks();
        const Core::Configuration configuration;
        Core::TrustedSources::SQLiteDatabase sources(configuration);
        EXPECT_EQ(sources.isPackageBound(kViewerId), record.has_value()) << "its source binding";
        if (!record)
            return;
        const InstalledViewer installed = installedViewer();
        EXPECT_EQ(installed.mappings, whole.mappings);
        EXPECT_EQ(installed.files.size(), whole.files.size());
        for (const auto &[path, content] : whole.files) {
            const auto found = installed.files.find(path);
            EXPECT_TRUE(found != installed.files.end() && found->second == content) << "not whole: " << path;
        }
    }

    static constexpr const char *kCalls = "rename,symlink,fdatasync,fsync,syncfs";

    fs::path trace() const { return logDirectory / "trace"; }
    fs::path straceMessages() const { return logDirectory / "strace.err"; }

private:
    TempDir m_images{"pkm-power-cut"};
    int m_generation = 0;
    std::string m_device;
    bool m_mounted = false;
};

} // namespace

TEST_F(DaemonPowerCut, APowerCutAtAnyMomentOfAnInstallLeavesThePackageWholeOrGone)
{
    const auto [counts, whole] = tracedInstall();
    if (counts.empty())
        GTEST_SKIP() << "this machine does not let strace attach to the daemon: " << read(straceMessages());
    ASSERT_NO_THROW(remove(kViewerId)) << log();
    const auto half = [&counts](const std::string &call) { return std::max(1, counts.at(call) / 2); };
    // The letter "c" stored and the pre-install steps' records on disk; the letter "p" written; the
    // links half made; "stored" about to be flushed; "installed" written, before its flush.
    const std::vector<Moment> moments{{"fdatasync", 1}, {"rename", 2}, {"symlink", half("symlink")},
                                      {"syncfs", 1},    {"syncfs", 2}};
    for (const auto &moment : moments) {
        SCOPED_TRACE("power cut at " + moment.call + " #" + std::to_string(moment.n));
        EXPECT_TRUE(cutPowerAt(moment)) << "the install did not reach the moment\n" << log();
        std::cout << "power cut at " << moment.call << " #" << moment.n << ": " << (package() ? "whole" : "gone")
                  << std::endl;
        expectWholeOrGone(whole);
        if (HasFailure())
            std::cout << log() << std::endl;
        if (package()) {
            ASSERT_NO_THROW(remove(kViewerId)) << log();
        }
    }
}
