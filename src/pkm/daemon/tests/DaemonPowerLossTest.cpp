// A power cut right after an operation has answered, as near as a test can come to one: the daemon
// works on a journalled ext4 in a loop image, and the moment an operation has answered (or
// signalled), the loop device is copied with O_DIRECT reads. Those see what the file system has
// submitted to the device, not what still waits in the page cache, as a disk does when the power
// goes. The copy is then recovered from its journal and mounted: every package that its database
// lists must be there whole.

#include "support/DaemonProcess.h"

#include <unistd.h>

using namespace TestSupport;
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
