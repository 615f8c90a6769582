#include "DevicePortgateBed.h"

#include "support/BusNames.h"
#include "support/PrivateBus.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Loaded into the keeper and the daemon but not into the test process, which therefore has to
// change the bed through the keeper.
constexpr const char *Preload = "libumockdev-preload.so.0";

// Parents stand before their children, an order that unplug() relies on when it walks backwards.
// Three entries name a node: the keeper makes 003 and video0 empty files and ttyUSB0 a pty,
// judging by the "tty" prefix of the file name.
const char *const StandardDevices = R"(P: /devices/usb1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: bDeviceClass=09
A: idVendor=1d6b
A: idProduct=0002
A: product=Root Hub

P: /devices/usb1/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: bDeviceClass=09
A: idVendor=05e3
A: idProduct=0608
A: product=Hub

P: /devices/usb1/1-1/1-1.2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DEVNAME=/dev/bus/usb/001/003
A: bDeviceClass=00
A: idVendor=abcd
A: idProduct=0002
A: serial=SER42
A: manufacturer=Talvor
A: product=Card Reader
A: bcdDevice=0100

P: /devices/usb1/1-1/1-1.2/1-1.2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=08

P: /devices/usb1/1-1/1-1.2/1-1.2:1.1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=03

P: /devices/usb1/1-1/1-1.2/1-1.2:1.2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=ff

P: /devices/usb1/1-1/1-1.2/1-1.2:1.2/ttyUSB0
E: SUBSYSTEM=usb-serial
E: DEVNAME=/dev/ttyUSB0

P: /devices/video0
E: SUBSYSTEM=video4linux
E: DEVNAME=/dev/video0
A: name=Cam
)";

// The journal records the allow-list changes that the daemon reports; a refused report refuses the change.
const char *const JournalConfig = "[General]\nMode=enforcing\nLog-size=131072\n"
                                  "[usb-whitelist-changed]\nEnabled=true\nUsers=*\n"
                                  "[usb-whitelist-activated]\nEnabled=true\nUsers=*\n"
                                  "[usb-whitelist-deactivated]\nEnabled=true\nUsers=*\n";

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened reads as an empty string, so messages can be built from a log
    // that does not exist yet.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// Splits a description into its devices, each with its sysfs path.
std::vector<std::pair<std::string, std::string>> splitDevices(const std::string &description)
{
    std::vector<std::pair<std::string, std::string>> devices;
    std::istringstream lines(description);
    std::string block;
    std::string sysPath;
    // A block without a "P: " line is dropped, so several empty lines in a row add no device.
    const auto flush = [&] {
        if (!sysPath.empty())
            devices.emplace_back(sysPath, block);
        block.clear();
        sysPath.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            flush();
            continue;
        }
        // "P: /devices/usb1" gives the path "/sys/devices/usb1", while the line itself stays
        // unchanged in the block that is handed to umockdev again on a replug.
        if (line.starts_with("P: "))
            sysPath = "/sys" + line.substr(3);
        block += line + "\n";
    }
    // The last device need not be followed by an empty line.
    flush();
    return devices;
}

/// The device's node, when its description names one.
std::string devName(const std::string &block)
{
    const std::string key = "E: DEVNAME=";
    const auto at = block.find(key);
    if (at == std::string::npos)
        return {};
    // splitDevices() ends each line with a newline, so the search finds one. For "E:
    // DEVNAME=/dev/ttyUSB0" it lies 23 characters after the start; less the 11 of the key, 12
    // remain for "/dev/ttyUSB0".
    return block.substr(at + key.size(), block.find('\n', at) - at - key.size());
}

bool isBelow(const std::string &path, const std::string &top)
{
    // The added slash keeps siblings apart: "/sys/devices/usb1/1-10" starts with
    // "/sys/devices/usb1/1-1" but is not below it.
    return path == top || path.starts_with(top + "/");
}

bool watchesUdev(const fs::path &bedRoot)
{
    // umockdev's preload library binds the daemon's uevent socket as "event<fd>" in the bed.
    for (const auto &entry : fs::directory_iterator(bedRoot))
        if (entry.path().filename().string().starts_with("event") && entry.is_socket())
            return true;
    return false;
}

} // namespace

// Defined here, like the destructor, because the header only declares PrivateBus and StandIn, and
// unique_ptr cannot delete an incomplete type.
DevicePortgateBed::DevicePortgateBed() = default;

DevicePortgateBed::~DevicePortgateBed()
{
    // The daemon goes first, while the bus and the services it talks to still exist. The checks
    // below also cover a start() that never ran or gave up halfway.
    m_daemon.reset();
    m_journal.reset();
    m_users.reset();
    m_bus.reset();
    // The end of its input is what makes the keeper leave its loop and drop the bed; waiting for
    // it before this would hang.
    if (m_keeperIn >= 0)
        ::close(m_keeperIn);
    if (m_keeperOut)
        ::fclose(m_keeperOut);
    if (m_keeper > 0) {
        int status = 0;
        ::waitpid(m_keeper, &status, 0);
    }
}

std::string DevicePortgateBed::start()
{
    return start(Options{});
}

std::string DevicePortgateBed::start(const Options &options)
{
    // Kept for startDaemon(), which needs the same options again on a restart.
    m_options = options;
    if (::geteuid() != 0)
        return "the device daemon's bed needs root for a private mount namespace";
    if (const auto refused = m_mounts.overlay({"/var/lib"}); !refused.empty())
        return "the device daemon's bed needs a private mount namespace; refused: " + refused;
    // Made after the overlay is mounted, so the folder lands there and not on the machine's disk.
    fs::create_directories("/var/lib/deviceportgate");

    // Close-on-exec keeps the keeper from inheriting the write end of its own input, which would
    // hide the end of that input from it. The copies that dup2 makes at 0 and 1 do not carry the
    // flag and survive the exec.
    int toKeeper[2], fromKeeper[2];
    if (::pipe2(toKeeper, O_CLOEXEC) != 0 || ::pipe2(fromKeeper, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    m_keeper = ::fork();
    if (m_keeper < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (m_keeper == 0) {
        ::dup2(toKeeper[0], 0);
        ::dup2(fromKeeper[1], 1);
        ::setenv("LD_PRELOAD", Preload, 1);
        ::execl(DEVICEPORTGATE_BED_KEEPER, DEVICEPORTGATE_BED_KEEPER, nullptr);
        ::_exit(127);
    }
    ::close(toKeeper[0]);
    ::close(fromKeeper[1]);
    m_keeperIn = toKeeper[1];
    m_keeperOut = ::fdopen(fromKeeper[0], "r");
    char line[4096];
    // The keeper's first line is the bed's root folder. If it exits before writing one, its end of
    // the pipe closes and fgets returns null instead of waiting.
    if (!std::fgets(line, sizeof line, m_keeperOut))
        return std::string("umockdev's test bed could not be made (") + Preload + " missing?)";
    m_bedRoot = std::string(line, std::strcspn(line, "\n"));
    // The generic USB driver, whose files the daemon writes to take a device back.
    fs::create_directories(m_bedRoot / "sys/bus/usb/drivers/usb");

    m_bus = std::make_unique<PrivateBus>("deviceportgate-bed");
    // Callers running as another user must reach the socket.
    fs::permissions(m_bus->socketPath().parent_path(), fs::perms(0755));
    m_users = std::make_unique<StandIn>("usermanager-standin", m_bus->address(), "org.kestraneos.usermanager",
                                        R"({"methods": {"currentUser": {"reply": 0}}})");
    const fs::path journalConfig = m_scratch.write("auditrelayd.conf", JournalConfig);
    ProcessOptions journalOptions;
    journalOptions.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus->address();
    const std::string journalOutput = (m_scratch / "journal.out").string();
    m_journal = std::make_unique<Process>(std::vector<std::string>{AUDITRELAYD_PROGRAM, "-c", journalConfig.string(),
                                                                   "-f", (m_scratch / "journal.log").string()},
                                          journalOptions, journalOutput, journalOutput);
    // The daemon is started only once the journal owns its name, since its allow-list reports go
    // there.
    if (!waitForNameOwner(m_bus->address(), "ru.zylnet.SystemLogs"))
        throw std::runtime_error("the security event journal did not start: " + readFile(journalOutput));
    // Creates the empty application table before the daemon is given its path; nameApp() appends
    // to it later.
    std::ofstream(m_scratch / "apps").flush();
    // Added before the daemon starts, so it finds these devices already present.
    if (options.standardDevices)
        add(StandardDevices);
    startDaemon();
    return {};
}

void DevicePortgateBed::startDaemon()
{
    // The old daemon must be gone before its sockets are swept. A leftover "event" socket would
    // make watchesUdev() true before the new daemon listens.
    m_daemon.reset();
    for (const auto &entry : fs::directory_iterator(m_bedRoot))
        if (entry.path().filename().string().starts_with("event"))
            fs::remove(entry.path());
    ProcessOptions options;
    options.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus->address();
    options.env["LD_PRELOAD"] = Preload;
    options.env["UMOCKDEV_DIR"] = m_bedRoot.string();
    options.env["LAUNCHWRIGHT_APP_ID_TABLE"] = (m_scratch / "apps").string();
    options.newSession = m_options.newSession;
    // The launcher's words come first and the daemon's program last, so a launcher {"a", "b"} runs
    // as "a b <daemon>". An empty launcher starts the daemon directly.
    std::vector<std::string> argv = m_options.launcher;
    argv.push_back(DEVICEPORTGATE_PROGRAM);
    const std::string output = (m_scratch / "daemon.out").string();
    m_daemon = std::make_unique<Process>(argv, options, output, output);
    // A daemon that ends early also ends the wait, without an exception; the caller can tell by
    // daemon() and log().
    if (!waitFor([&] { return watchesUdev(m_bedRoot) || !m_daemon->running(); }))
        throw std::runtime_error("the device daemon did not start watching udev: " + log());
}

void DevicePortgateBed::restartDaemon()
{
    // Bus, journal, keeper and devices stay as they are; just the daemon is replaced.
    m_daemon->stop(SIGTERM);
    startDaemon();
}

const std::string &DevicePortgateBed::systemBusAddress() const
{
    return m_bus->address();
}

std::string DevicePortgateBed::log() const
{
    return readFile(m_scratch / "daemon.out");
}

std::string DevicePortgateBed::command(const std::string &line)
{
    // The line must hold no newline, because the keeper would answer twice and later answers would
    // belong to the wrong command. The keeper also splits at blanks, so paths must contain none.
    const std::string request = line + "\n";
    if (::write(m_keeperIn, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        throw std::runtime_error("the test bed's keeper is gone");
    char answer[4096];
    if (!std::fgets(answer, sizeof answer, m_keeperOut))
        throw std::runtime_error("the test bed's keeper did not answer " + line);
    const std::string text(answer, std::strcspn(answer, "\n"));
    // Anything but "ok" becomes an exception that names the command.
    if (text != "ok")
        throw std::runtime_error("test bed: " + line + ": " + text);
    return text;
}

void DevicePortgateBed::add(const std::string &description)
{
    const auto devices = splitDevices(description);
    // Nodes come first: the daemon may open one as soon as it hears of its device.
    for (const auto &[sysPath, block] : devices)
        if (const auto node = devName(block); !node.empty())
            command("node " + node);
    command("add " + m_scratch.write("description.umockdev", description).string());
    // Recorded after the keeper accepted the description, in its order, parents first.
    for (const auto &[sysPath, block] : devices)
        m_devices.push_back({sysPath, block, true});
}

void DevicePortgateBed::unplug(const std::string &sysPath)
{
    // The pointers stay valid because nothing is added to m_devices in this method.
    std::vector<BedDevice *> gone;
    for (auto &device : m_devices)
        if (device.present && isBelow(device.sysPath, sysPath))
            gone.push_back(&device);
    if (gone.empty())
        throw std::runtime_error("test bed: nothing plugged at " + sysPath);
    // The kernel reports children before their parent.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        // Events are fired while the device is still on the bed, since the keeper resolves its
        // sysfs path. Unplugging 1-1.2 reports ttyUSB0, then interfaces 1.2, 1.1 and 1.0, then
        // 1-1.2 itself.
        command("uevent " + (*it)->sysPath + " remove");
        (*it)->present = false;
    }
    // One command removes the whole subtree, so the children need none of their own.
    command("remove " + sysPath);
    for (const BedDevice *device : gone)
        if (const auto node = devName(device->description); !node.empty())
            command("unnode " + node);
}

void DevicePortgateBed::replug(const std::string &sysPath)
{
    std::string description;
    for (auto &device : m_devices)
        if (!device.present && isBelow(device.sysPath, sysPath)) {
            // The extra newline makes the empty line that separates devices. Anything unplugged
            // earlier on its own below this path comes back too.
            description += device.description + "\n";
            device.present = true;
            if (const auto node = devName(device.description); !node.empty())
                command("node " + node);
        }
    if (description.empty())
        throw std::runtime_error("test bed: nothing unplugged at " + sysPath);
    command("add " + m_scratch.write("description.umockdev", description).string());
}

void DevicePortgateBed::nameApp(pid_t pid, const std::string &appId)
{
    // Adds a line such as "4242 ru.example.viewer". The temporary stream closes at the end of the
    // statement, so the line is written out before the method returns.
    std::ofstream(m_scratch / "apps", std::ios::app) << pid << " " << appId << "\n";
}

fs::path DevicePortgateBed::bedPath(const fs::path &relative) const
{
    // The path must be relative: joining an absolute one such as "/dev/ttyUSB0" would discard the
    // bed's root and name the machine's own node.
    return m_bedRoot / relative;
}

} // namespace TestSupport
