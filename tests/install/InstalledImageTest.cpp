#include "InstallHelpers.h"

#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using InstallTests::readFile;

/// The first value of `key` in a key file (activation file, unit), or an empty text.
std::string valueOf(const fs::path &file, const std::string &key)
{
    const std::vector<std::string> values = InstallTests::valuesOf(file, key);
    return values.empty() ? std::string() : values.front();
}

std::vector<fs::path> filesIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(folder))
        return files;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool isElf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    char magic[SELFMAG] = {};
    in.read(magic, SELFMAG);
    return in && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

/// The first line a program prints, or an empty text when it fails.
std::string firstLineOf(const std::vector<std::string> &argv)
{
    const ProcessResult result = Process::run(argv);
    return result.exitCode == 0 ? result.out.substr(0, result.out.find('\n')) : std::string();
}

/// The dynamic loader that programs of this machine name (this test's own interpreter).
std::string dynamicLoader()
{
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr header{};
    self.read(reinterpret_cast<char *>(&header), sizeof header);
    for (int i = 0; self && i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        self.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        self.read(reinterpret_cast<char *>(&segment), sizeof segment);
        if (segment.p_type != PT_INTERP)
            continue;
        std::string path(segment.p_filesz, '\0');
        self.seekg(static_cast<std::streamoff>(segment.p_offset));
        self.read(path.data(), static_cast<std::streamsize>(path.size()));
        return path.c_str();
    }
    return {};
}

/// The folder below /usr where the machine's loader looks for libraries first: the first /usr
/// folder of its system search path ("lib/x86_64-linux-gnu" on Debian).
std::string loaderLibraryDir()
{
    const ProcessResult help = Process::run({dynamicLoader(), "--help"});
    std::istringstream lines(help.out);
    std::smatch folder;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, folder, std::regex("^\\s*/usr/(\\S+) \\(system search path\\)")))
            return folder[1];
    }
    return {};
}

/// Where the machine's Qt imports QML modules from, below its prefix.
std::string qtQmlDir()
{
    const fs::path qml = firstLineOf({TALVOR_QMAKE, "-query", "QT_INSTALL_QML"});
    const fs::path prefix = firstLineOf({TALVOR_QMAKE, "-query", "QT_INSTALL_PREFIX"});
    return qml.empty() || prefix.empty() ? std::string() : fs::relative(qml, prefix).string();
}

const std::string LibDir = loaderLibraryDir();
const std::string QmlDir = qtQmlDir();
/// Where the camera-stream loader opens modules.
const std::string CameraModuleDir = TALVOR_FRAMEFLOW_MODULE_DIR;

/// One deliverable and what of it a device image holds: paths below the prefix, a folder ending in
/// "/". A QML plug-in also names the import that loads it.
struct Deliverable {
    std::string name;
    std::vector<std::string> paths;
    std::string qmlImport = {};
};

Deliverable program(const std::string &name, std::vector<std::string> more = {}, const std::string &folder = "bin")
{
    more.insert(more.begin(), folder + "/" + name);
    return {name, more};
}

Deliverable library(const std::string &name, const std::string &soname, const std::string &header)
{
    return {name,
            {LibDir + "/" + soname, LibDir + "/" + name + ".so", LibDir + "/pkgconfig/" + name + ".pc",
             "include/" + header}};
}

/// A QML plug-in in its module's folder with the module's qmldir, imported as "<uri> <version>".
Deliverable qmlPlugin(const std::string &name, const std::string &uri, const std::string &version,
                      std::vector<std::string> more = {})
{
    const std::string folder = QmlDir + "/" + std::regex_replace(uri, std::regex("\\."), "/");
    more.insert(more.begin(), {folder + "/" + name + ".so", folder + "/qmldir"});
    return {name, more, uri + " " + version};
}

const std::string SystemUnits = "lib/systemd/system/";
const std::string UserUnits = "lib/systemd/user/";
const std::string SystemPolicies = "share/dbus-1/system.d/";
const std::string SystemActivation = "share/dbus-1/system-services/";
const std::string SessionActivation = "share/dbus-1/services/";
const std::string Hooks = "share/pkm/hooks.d/";
const std::string Translations = "share/translations/";

/// Every deliverable of the system as a device image holds it.
std::vector<Deliverable> deliverables()
{
    return {
        program("pkm-daemon", {SystemUnits + "pkm-daemon.service", SystemPolicies + "ru.zyl.PKM.conf",
                               SystemActivation + "ru.zyl.PKM.service"}),
        program("pkm-migration-launcher", {SystemUnits + "pkm-migration-launcher.service"}),
        library("libpkm-cpp", "libpkm-cpp.so.0", "pkm-cpp/PKM/Package.h"),
        program("launchwright", {UserUnits + "launchwright.service", SessionActivation + "ru.zyl.Launchwright.service",
                                 SystemPolicies + "ru.zyl.Launchwright.User.conf", Hooks + "launchwright.conf"}),
        program("launchwright-system",
                {SystemUnits + "launchwright-system.service", SystemPolicies + "ru.zyl.Launchwright.conf",
                 SystemActivation + "ru.zyl.Launchwright.service", Hooks + "launchwright-system.conf"}),
        program("ruviviri-daemon", {UserUnits + "ruviviri-daemon.service", SessionActivation + "ru.zyl.Market.service",
                                    Hooks + "ru.zyl.Market.conf"}),
        program("setguard-daemon", {SystemUnits + "setguard-daemon.service", SystemPolicies + "ru.zyl.Setguard.conf",
                                    SystemActivation + "ru.zyl.Setguard.service", Hooks + "ru.zyl.Setguard.conf"}),
        program("pushwell-daemon",
                {SystemUnits + "pushwell-daemon.service", SystemPolicies + "ru.zylnet.PushwellDaemon.conf",
                 SystemActivation + "ru.zylnet.PushwellDaemon.service"}),
        program("ru.talvoros.DevicePortgate",
                {SystemUnits + "deviceportgate.service", SystemPolicies + "ru.talvoros.DevicePortgate1.conf",
                 SystemActivation + "ru.talvoros.DevicePortgate1.service"},
                "sbin"),
        library("libdeviceportgate", "libdeviceportgate.so.0", "deviceportgate/Manager.h"),
        program("auditrelayd",
                {SystemUnits + "auditrelayd.service", SystemPolicies + "ru.zylnet.SystemLogs.conf",
                 SystemActivation + "ru.zylnet.SystemLogs.service"},
                "sbin"),
        program("ru.talvoros.sysherald",
                {UserUnits + "ru.talvoros.sysherald.service", Translations + "ru.talvoros.sysherald_eng_en.qm"}),
        library("libwicket-client", "libwicket-client.so.0", "wicket-client/wicket-client.h"),
        {"pelto", {LibDir + "/wicketd/plugins/libpelto.so"}},
        {"logincurfew", {LibDir + "/wicketd/plugins/liblogincurfew.so"}},
        qmlPlugin("libwicket-plugin", "ru.zyl.wicketclient", "1.0",
                  {QmlDir + "/ru/zyl/wicketclient/DefaultPrePage.qml", QmlDir + "/ru/zyl/wicketclient/AuthFailed.qml",
                   QmlDir + "/ru/zyl/wicketclient/Messages.qml", Translations + "wicketclient_eng_en.qm",
                   Translations + "wicketclient-de.qm"}),
        library("libembedtab", "libembedtab.so.0", "embedtab/embedtab.h"),
        qmlPlugin("libsysprefsplugin", "com.vinta.settings.system", "1.0"),
        qmlPlugin("libvintasettings", "com.vinta.settings", "1.0"),
        qmlPlugin("libdevfactsdplugin", "ru.zyl.devfactsd", "1.0"),
        // The offline geocoder is the plug-in's private object, loaded from beside it.
        qmlPlugin("libkestranetelephonyplugin", "Kestrane.Telephony", "1.0",
                  {QmlDir + "/Kestrane/Telephony/libkestranetelephonygeocoder.so"}),
        qmlPlugin("libtalvor-pinasker", "ru.talvoros.pinasker", "1.0"),
        qmlPlugin("libcertqmlplugin", "ru.zyl.qca", "1.0", {Translations + "cert-qml-plugin_eng_en.qm"}),
        program("ru.talvoros.homescreen.launcher", {"share/ru.talvoros.homescreen.launcher/qml/main.qml"}),
        program("ru.talvoros.homescreen.statusbar", {"share/ru.talvoros.homescreen.statusbar/qml/main.qml"}),
        program("ru.talvoros.homescreen.topmenu", {"share/ru.talvoros.homescreen.topmenu/qml/main.qml"}),
        qmlPlugin("libvintaglimmarkplugin", "com.vinta.glimmark", "0.1"),
        qmlPlugin("libkestraneglimmarkplugin", "Kestrane.Glimmark", "1.0"),
        program("latchscreen", {SystemPolicies + "org.tuvomobile.compositor.conf", "share/latchscreen/qml/main.qml",
                                "share/latchscreen/resources/logo-talvor.png"}),
        program("ru.talvoros.askwindow",
                {"bin/ru.talvoros.connection-selector", "share/ru.talvoros.askwindow/qml/main.qml"}),
        program("ru.talvoros.btpairer", {UserUnits + "ru.talvoros.btpairer.service"}),
        program("ru.talvoros.beamdesk",
                {UserUnits + "ru.talvoros.beamdesk.service", "share/ru.talvoros.beamdesk/qml/main.qml"}),
        program("ru.talvoros.tunnelkeeper",
                {UserUnits + "ru.talvoros.tunnelkeeper.service", SystemPolicies + "ru.talvoros.tunnelkeeper.conf",
                 "share/ru.talvoros.tunnelkeeper/qml/main.qml"}),
        library("libframeflow-qt5", "libframeflow-qt5.so.0", "frameflow-qt5/VideoOutputQt5.h"),
        program("vexil-bridge",
                {SystemUnits + "vexil-bridge.service", SystemUnits + "vexil-bridge.socket", "share/qt5/vexil-driver/"}),
        {"libframeflow-gstreamer-codec", {CameraModuleDir + "/libframeflow-gstreamer-codec.so"}},
        {"libframeflow-dummy", {CameraModuleDir + "/libframeflow-dummy.so"}},
    };
}

/// The device image: this build installed once per test program with prefix /usr into a staging
/// folder, as a package build does.
class InstalledImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_staging = std::make_unique<TempDir>("installed-image");
        const ProcessResult install = InstallTests::installTree("/usr", s_staging->path().string());
        if (install.exitCode == 0)
            return;
        // A build of some targets only: what is missing is named, and the tests skip. A missing file
        // outside the build tree is an install rule's fault, and fails.
        std::smatch missing;
        const std::string text = install.out + install.err;
        if (std::regex_search(text, missing, std::regex("file INSTALL cannot find\\s+\"([^\"]+)\"")) &&
            missing[1].str().rfind(TALVOR_BUILD_DIR, 0) == 0) {
            s_notBuilt = missing[1].str();
            return;
        }
        s_installError = text;
    }

    static void TearDownTestSuite() { s_staging.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(LibDir.empty()) << "the loader (" << dynamicLoader() << ") names no /usr folder it searches";
        ASSERT_FALSE(QmlDir.empty()) << TALVOR_QMAKE " does not say where Qt imports QML modules from";
        if (!s_notBuilt.empty())
            GTEST_SKIP() << "the build tree " TALVOR_BUILD_DIR " is not built whole: " << s_notBuilt
                         << " is missing (cmake --build " TALVOR_BUILD_DIR " --target deliverables)";
        ASSERT_TRUE(s_installError.empty()) << "cmake --install failed:\n" << s_installError;
    }

    /// The staged root (DESTDIR) and the staged prefix in it.
    static fs::path root() { return s_staging->path(); }
    static fs::path staged(const fs::path &belowPrefix) { return root() / "usr" / belowPrefix; }

    /// How staged programs find the libraries a device has: the machine's, the staged library
    /// folder (on a device /usr/lib, where the loader looks), and the platform's own libraries that
    /// this system links (stand-ins here).
    static std::string libraryPath() { return staged(LibDir).string() + ":" + TALVOR_PLATFORM_LIBRARY_DIRS; }

private:
    static inline std::unique_ptr<TempDir> s_staging;
    static inline std::string s_notBuilt;
    static inline std::string s_installError;
};

TEST_F(InstalledImage, HoldsEveryDeliverableInItsPlaceWithTheLibrariesItNeeds)
{
    for (const Deliverable &deliverable : deliverables()) {
        SCOPED_TRACE(deliverable.name);
        for (const std::string &path : deliverable.paths) {
            const fs::path file = staged(path);
            if (path.back() == '/') {
                EXPECT_TRUE(fs::is_directory(file)) << path;
                continue;
            }
            EXPECT_TRUE(fs::is_regular_file(file)) << path;
            if (path.rfind("bin/", 0) == 0 || path.rfind("sbin/", 0) == 0) {
                EXPECT_NE(fs::status(file).permissions() & fs::perms::others_exec, fs::perms::none) << path;
            }
        }
    }
    // Libraries give their users the public headers only: a private part's header is no interface.
    for (const auto &entry : fs::recursive_directory_iterator(staged("include"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, "_p.h") == 0) << entry.path();
    }
    // Every program and library of the image loads with what a device has. ldd names each file
    // it was given in a line of its own, followed by that file's libraries; it takes a while per
    // file, so a few run side by side.
    std::vector<std::string> elfFiles;
    for (const auto &entry : fs::recursive_directory_iterator(root())) {
        if (!entry.is_symlink() && entry.is_regular_file() && isElf(entry.path()))
            elfFiles.push_back(entry.path().string());
    }
    ASSERT_FALSE(elfFiles.empty());
    const TempDir reports("installed-image-ldd");
    Process::Options options;
    options.env["LD_LIBRARY_PATH"] = libraryPath();
    std::vector<std::unique_ptr<Process>> running;
    constexpr std::size_t Batch = 8;
    for (std::size_t first = 0; first < elfFiles.size(); first += Batch) {
        std::vector<std::string> argv{"ldd"};
        argv.insert(argv.end(), elfFiles.begin() + first, elfFiles.begin() + std::min(first + Batch, elfFiles.size()));
        const std::string report = (reports / std::to_string(first)).string();
        running.push_back(std::make_unique<Process>(argv, options, report, report + ".err"));
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        ASSERT_TRUE(running[i]->wait(60s).has_value());
        std::istringstream lines(reports.read(std::to_string(i * Batch)));
        std::string file;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.front() != '\t')
                file = line;
            else if (line.find("not found") != std::string::npos)
                ADD_FAILURE() << file << line;
        }
    }
}

TEST_F(InstalledImage, EveryUnitPassesSystemdVerificationWithTheStagedPrograms)
{
    if (!InstallTests::hasProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    // The staged programs appear where the units name them, on overlays of the machine's folders
    // that only this process sees. (systemd-analyze's --root cannot verify user units, and the
    // machine's units give the targets and sockets that the units order themselves after.)
    OverlayMounts mounts;
    if (const std::string refused = mounts.overlay({"/usr/bin", "/usr/sbin"}); !refused.empty())
        GTEST_SKIP() << "needs root with mount namespaces and overlays: " << refused;
    for (const std::string folder : {"bin", "sbin"})
        fs::copy(staged(folder), "/usr/" + folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    const TempDir runtime("installed-image-runtime");
    for (const auto &[folder, scope] : {std::pair{SystemUnits, "--system"}, std::pair{UserUnits, "--user"}}) {
        const std::vector<fs::path> units = filesIn(staged(folder));
        ASSERT_FALSE(units.empty()) << folder;
        // Without systemd as process 1: no generators, no manual pages. Warnings fail a unit too,
        // since systemd-analyze ignores an unknown key or a bad value with exit status 0.
        std::vector<std::string> argv{"systemd-analyze", scope, "verify", "--man=no", "--generators=no"};
        for (const fs::path &unit : units)
            argv.push_back(unit.string());
        Process::Options options;
        options.env["XDG_RUNTIME_DIR"] = runtime.path().string();
        const ProcessResult verify = Process::run(argv, options);
        EXPECT_EQ(verify.exitCode, 0) << folder << "\n" << verify.out << verify.err;
        EXPECT_EQ(verify.out + verify.err, "") << folder;
    }
}

/// A private bus of one kind that reads the staged policies and activation files as a device's bus
/// reads its own. Each policy is an <include>, so that one the bus cannot parse stops it (a policy
/// folder's broken file is only logged, and the device runs without that policy).
class StagedBus {
public:
    StagedBus(const std::string &type, const std::vector<fs::path> &policies, const fs::path &activationFolder)
    {
        std::string config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>@type@</type>
  <listen>unix:dir=@folder@</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@activation@</servicedir>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
  </policy>
)";
        config = std::regex_replace(config, std::regex("@type@"), type);
        config = std::regex_replace(config, std::regex("@folder@"), m_dir.path().string());
        config = std::regex_replace(config, std::regex("@activation@"), activationFolder.string());
        for (const fs::path &policy : policies)
            config += "  <include>" + policy.string() + "</include>\n";
        config += "</busconfig>\n";
        const fs::path file = m_dir.write("bus.conf", config);
        m_bus = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                                                   "--print-address", "--config-file=" + file.string()},
                                          Process::Options{}, (m_dir / "address").string(), (m_dir / "log").string());
        waitFor([&] { return !address().empty() || !m_bus->running(); }, 30s);
    }

    std::string address() const
    {
        const std::string text = readFile(m_dir / "address");
        return text.find('\n') == std::string::npos ? std::string{} : text.substr(0, text.find('\n'));
    }
    std::string log() const { return readFile(m_dir / "log"); }

    /// The names the bus can start, as gdbus prints them.
    std::string activatableNames() const
    {
        return Process::run({"gdbus", "call", "--address", address(), "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListActivatableNames"})
            .out;
    }

private:
    TempDir m_dir{"installed-image-bus"};
    std::unique_ptr<Process> m_bus;
};

TEST_F(InstalledImage, EveryBusPolicyAndActivationFileIsAcceptedByItsBus)
{
    if (!InstallTests::hasProgram("dbus-daemon") || !InstallTests::hasProgram("gdbus"))
        GTEST_SKIP() << "dbus-daemon or gdbus is not installed (packages dbus-daemon, libglib2.0-bin)";
    struct Bus {
        std::string type;
        std::string policies;
        std::string activation;
        std::string units;
    };
    for (const Bus &bus : {Bus{"system", SystemPolicies, SystemActivation, SystemUnits},
                           Bus{"session", "share/dbus-1/session.d/", SessionActivation, UserUnits}}) {
        SCOPED_TRACE(bus.type);
        const StagedBus daemon(bus.type, filesIn(staged(bus.policies)), staged(bus.activation));
        ASSERT_FALSE(daemon.address().empty()) << "the bus refused the staged files:\n" << daemon.log();

        const std::string names = daemon.activatableNames();
        for (const fs::path &file : filesIn(staged(bus.activation))) {
            SCOPED_TRACE(file.filename().string());
            const std::string name = valueOf(file, "Name");
            EXPECT_EQ(file.filename().string(), name + ".service");
            EXPECT_NE(names.find("'" + name + "'"), std::string::npos) << names << daemon.log();
            // The program and the unit that start the name are in the image.
            const std::string exec = valueOf(file, "Exec");
            const fs::path program = root() / fs::path(exec.substr(0, exec.find(' '))).relative_path();
            EXPECT_TRUE(fs::is_regular_file(program)) << exec;
            const std::string unit = valueOf(file, "SystemdService");
            if (!unit.empty()) {
                EXPECT_TRUE(fs::is_regular_file(staged(bus.units + unit))) << unit;
            }
            if (bus.type == "system") {
                EXPECT_EQ(valueOf(file, "User"), "root");
            }
        }
    }
}

TEST_F(InstalledImage, EveryQmlModuleImportsOffscreenFromTheStagedQmlFolder)
{
    if (!InstallTests::hasProgram("qmlscene"))
        GTEST_SKIP() << "qmlscene is not installed (package qmlscene)";
    std::map<std::string, std::string> imports; // module URI -> "URI version"
    for (const Deliverable &deliverable : deliverables()) {
        if (!deliverable.qmlImport.empty())
            imports[deliverable.qmlImport.substr(0, deliverable.qmlImport.find(' '))] = deliverable.qmlImport;
    }

    const TempDir scenes("installed-image-qml");
    struct Import {
        std::string uri;
        std::unique_ptr<Process> scene;
    };
    std::vector<Import> running;
    const fs::path qml = staged(QmlDir);
    for (const auto &entry : fs::recursive_directory_iterator(qml)) {
        if (entry.path().filename() != "qmldir")
            continue;
        const std::string folder = fs::relative(entry.path().parent_path(), qml).string();
        std::smatch module;
        const std::string qmldir = readFile(entry.path());
        ASSERT_TRUE(std::regex_search(qmldir, module, std::regex("^module\\s+(\\S+)"))) << folder;
        const std::string uri = module[1];
        EXPECT_EQ(std::regex_replace(uri, std::regex("\\."), "/"), folder) << "the module's folder is not its URI";
        if (!imports.count(uri)) {
            ADD_FAILURE() << "no deliverable of the image claims the QML module " << uri;
            continue;
        }
        const fs::path scene =
            scenes.write(uri + ".qml", "import " + imports[uri] + "\nimport QtQml 2.0\nQtObject {}\n");
        Process::Options options;
        options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                       {"QML2_IMPORT_PATH", qml.string()},
                       {"LD_LIBRARY_PATH", libraryPath()},
                       {"XDG_RUNTIME_DIR", scenes.path().string()}};
        const std::string log = (scenes / (uri + ".log")).string();
        running.push_back(
            {uri, std::make_unique<Process>(std::vector<std::string>{"qmlscene", "--quit", scene.string()}, options,
                                            log, log)});
    }
    for (const Import &import : running) {
        EXPECT_EQ(import.scene->wait(60s), 0) << import.uri << "\n" << scenes.read(import.uri + ".log");
    }
    std::set<std::string> found;
    for (const Import &import : running)
        found.insert(import.uri);
    for (const auto &[uri, line] : imports)
        EXPECT_TRUE(found.count(uri)) << "the QML module " << uri << " is not in the image";
}

} // namespace
