#pragma once

#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class PrivateBus;
class StandIn;

/// The device allow-list daemon `ru.talvoros.DevicePortgate` from the build tree, on a private system
/// bus with the security event journal and the user manager stand-in (current user root), seeing only the devices of a
/// umockdev test bed that tests plug and unplug while it runs. Its state folder "/var/lib/deviceportgate" lies on an
/// overlay in a mount namespace of the test process, so the machine's is never touched.
///
/// The standard bed: root hub usb1, hub 1-1, device 1-1.2 (vendor "abcd", product "0002", serial
/// "SER42") with a mass-storage (08), a HID (03) and a vendor interface (ff) holding the serial port
/// ttyUSB0 (a pty), and the video node video0 (a plain file, no uvcvideo node), plus the generic USB
/// driver's "bind" and "unbind" files.
class DevicePortgateBed {
public:
    static constexpr const char *RootHub = "/sys/devices/usb1";
    static constexpr const char *Hub = "/sys/devices/usb1/1-1";
    static constexpr const char *Device = "/sys/devices/usb1/1-1/1-1.2";
    static constexpr const char *Port = "/sys/devices/usb1/1-1/1-1.2/1-1.2:1.2/ttyUSB0";
    static constexpr const char *Camera = "/sys/devices/video0";

    struct Options {
        bool standardDevices = true;
        /// The daemon leads a session of its own, as a service manager starts it.
        bool newSession = false;
        /// Programs (with their arguments) that the daemon's command line is handed to.
        std::vector<std::string> launcher;
    };

    DevicePortgateBed();
    DevicePortgateBed(const DevicePortgateBed &) = delete;
    DevicePortgateBed &operator=(const DevicePortgateBed &) = delete;
    /// Stops the daemon, then the bus, the stand-in and the bed.
    ~DevicePortgateBed();

    /// Lays the bed and starts the daemon; returns once its allow-lists are on the bus and it watches
    /// udev, or it has ended. Empty when started, else what the machine refused (for a test's skip
    /// message); throws when the daemon or a fixture fails.
    std::string start(const Options &options);
    std::string start();
    /// Stops the daemon (SIGTERM) and starts it again with the same options on the same bed and bus.
    void restartDaemon();

    const std::string &systemBusAddress() const;
    Process &daemon() { return *m_daemon; }
    /// The user manager stand-in, which records the daemon's questions.
    const StandIn &userManager() const { return *m_users; }
    /// What the daemon wrote on standard output and error.
    std::string log() const;

    /// Adds devices described in umockdev's record format ("P: /devices/...", "E:" and "A:" lines,
    /// devices separated by empty lines, parents first); each fires its "add" uevent. The node that
    /// "E: DEVNAME=/dev/..." names is made first: a pty for a terminal ("tty..."), else an empty file.
    void add(const std::string &description);
    /// Fires "remove" for the device and everything below it (deepest first), then takes them off the bed.
    void unplug(const std::string &sysPath);
    /// Puts back what unplug() took away, each with its "add" uevent.
    void replug(const std::string &sysPath);

    /// Makes the daemon see the process as the given application.
    void nameApp(pid_t pid, const std::string &appId);
    /// Where a path of the bed (such as "sys/bus/usb/drivers/usb/unbind" or "dev/ttyUSB0") really is.
    std::filesystem::path bedPath(const std::filesystem::path &relative) const;

private:
    struct BedDevice {
        std::string sysPath;
        std::string description;
        bool present = true;
    };

    std::string command(const std::string &line);
    void startDaemon();

    TempDir m_scratch{"deviceportgate-bed"};
    OverlayMounts m_mounts;
    Options m_options;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<StandIn> m_users;
    std::unique_ptr<Process> m_journal;
    pid_t m_keeper = -1;
    int m_keeperIn = -1;
    FILE *m_keeperOut = nullptr;
    std::filesystem::path m_bedRoot;
    std::vector<BedDevice> m_devices;
    std::unique_ptr<Process> m_daemon;
};

} // namespace TestSupport
