/*
 * Runs the three built helper programs as real processes against a headless compositor and judges
 * them by their requests, error output and exit codes. The compositor and the scenes under
 * /usr/share are set up once per suite and shared by its tests. Each test starts a RunningProgram
 * and waits for the program's own request to show up in the compositor's log. A test that replaces
 * a scene has to put the real one back for those that follow.
 */
#include "ProgramBuses.h"

#include <support/BusNames.h>
#include <support/HeadlessWeston.h>
#include <support/Process.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using TestSupport::HeadlessWeston;
using TestSupport::Process;

struct Program {
    std::string name;
    // The compositor request by which a test recognises that this program has attached its scene.
    std::string helperRequest;
    // Whether the program looks for translations, and so warns when the engineering catalogue is
    // absent.
    bool translated;
    std::string helperType;
};

// GoogleTest finds this by argument lookup and prints the name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const Program &program, std::ostream *out)
{
    *out << program.name;
}

const Program Launcher{"ru.talvoros.homescreen.launcher", "get_launcher_helper", true, "LauncherHelper"};
const Program StatusBar{"ru.talvoros.homescreen.statusbar", "get_statusbar_helper", false, "StatusBarHelper"};
const Program TopMenu{"ru.talvoros.homescreen.topmenu", "get_topmenu_helper", true, "TopMenuHelper"};

std::string readFile(const fs::path &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The part must not be empty,
// since the search advances by its length.
int countOf(const std::string &text, const std::string &part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

/// One helper program started from the build tree under the shared compositor, its output kept.
class RunningProgram {
public:
    RunningProgram(const Program &program, const HeadlessWeston &weston)
    {
        Process::Options options;
        options.env = {{"XDG_RUNTIME_DIR", weston.runtimeDir()}, {"WAYLAND_DISPLAY", weston.socketName()},
                       {"QT_QPA_PLATFORM", "wayland"},           {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"},
                       {"QT_QUICK_BACKEND", "software"},         {"LANG", "C"}};
        options.endWithParent = true;
        m_process = std::make_unique<Process>(std::vector<std::string>{std::string(PROGRAM_DIR) + "/" + program.name},
                                              options, (m_dir / "out").string(), (m_dir / "err").string());
    }

    Process &process() { return *m_process; }
    std::string errors() const { return readFile(m_dir / "err"); }

private:
    // Declared before the process, and therefore destroyed after it: the folder with the output
    // files outlives the program that writes to them.
    TestSupport::TempDir m_dir{"helper-program"};
    std::unique_ptr<Process> m_process;
};

/// The programs run with their scenes where they read them (inside this process's overlay on
/// /usr/share), no catalogues, and one compositor for all tests.
class ProgramsTest : public ::testing::TestWithParam<Program> {
protected:
    // A missing overlay or compositor is kept as a reason, which SetUp() turns into a skip of each
    // test. The overlay is checked first, so that the scenes and the translations folder under
    // /usr/share are not touched without it.
    static void SetUpTestSuite()
    {
        const std::string &refusal = ProgramBuses::get().overlayRefusal();
        if (!refusal.empty()) {
            skipReason = "no overlay on /usr/share: " + refusal;
            return;
        }
        try {
            weston = std::make_unique<HeadlessWeston>(HOMESCREEN_HELPERS_MODULE);
        } catch (const std::exception &error) {
            skipReason = std::string("no compositor: ") + error.what();
            return;
        }
        // Without catalogues the warning about the engineering translation is certain to appear in
        // the programs that look for one.
        fs::remove_all("/usr/share/translations");
        for (const Program &program : {Launcher, StatusBar, TopMenu})
            installScene(program, fs::path(SOURCE_DIR) / sourceFolder(program) / "qml/main.qml");
    }
    static void TearDownTestSuite() { weston.reset(); }

    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        // The compositor's log keeps growing through the suite, so a test counts from its own
        // start: with 5 requests logged already, counting begins at index 5.
        firstRequest = weston->requests().size();
    }

    // The part after the last dot names the source folder: "ru.talvoros.homescreen.topmenu" gives
    // "topmenu".
    static std::string sourceFolder(const Program &program) { return program.name.substr(program.name.rfind('.') + 1); }
    static fs::path scene(const Program &program) { return fs::path("/usr/share") / program.name / "qml/main.qml"; }
    static void installScene(const Program &program, const fs::path &from)
    {
        fs::create_directories(scene(program).parent_path());
        fs::copy_file(from, scene(program), fs::copy_options::overwrite_existing);
    }

    int helperRequests(const Program &program) const
    {
        const auto all = weston->requests();
        int count = 0;
        for (size_t i = firstRequest; i < all.size(); ++i)
            count += all[i].at("request").as_string() == program.helperRequest;
        return count;
    }
    bool waitForHelperRequests(const Program &program, int count)
    {
        // A Qt Quick program takes a while to come up on a loaded machine.
        return spinUntil([&] { return helperRequests(program) >= count; }, 60000);
    }

    static inline std::unique_ptr<HeadlessWeston> weston;
    static inline std::string skipReason;
    size_t firstRequest = 0;
};

TEST_P(ProgramsTest, AttachesItsSceneToTheCompositorAndWarnsOnlyOfTheMissingEngineeringCatalogue)
{
    const Program &program = GetParam();
    RunningProgram running(program, *weston);
    ASSERT_TRUE(waitForHelperRequests(program, 1)) << running.errors() << weston->westonLog();
    EXPECT_TRUE(running.process().running());
    const std::string warning = "Can't find engineering english translation. " + program.name + "_eng_en";
    EXPECT_EQ(countOf(running.errors(), warning), program.translated ? 1 : 0) << running.errors();
    // The expected warning contains this word once, so an equal count shows that no other message
    // speaks of engineering.
    EXPECT_EQ(countOf(running.errors(), "engineering"), program.translated ? 1 : 0);
}

TEST_P(ProgramsTest, ASceneWithoutARootObjectEndsTheEventLoopWithMinusOne)
{
    const Program &program = GetParam();
    // A syntax error, and a scene whose root is the helper, which only its manager may make.
    const std::pair<std::string, std::string> scenes[] = {
        {"import QtQuick 2.6\nItem {\n", "main.qml"},
        {"import " + program.name + " 1.0\n" + program.helperType + " {}\n", "Element is not creatable."}};
    for (const auto &[text, error] : scenes) {
        TestSupport::TempDir broken("broken-scene");
        std::ofstream(broken / "main.qml") << text;
        installScene(program, broken / "main.qml");
        RunningProgram running(program, *weston);
        const auto exitCode = running.process().wait(std::chrono::seconds(60));
        // Put back before the assertions, because a failing ASSERT leaves the function at once and
        // later tests would then load the broken scene.
        installScene(program, fs::path(SOURCE_DIR) / sourceFolder(program) / "qml/main.qml");
        ASSERT_TRUE(exitCode.has_value()) << text;
        // The parent sees just the low eight bits of an exit code, so -1 arrives as 255.
        EXPECT_EQ(*exitCode, 255) << running.errors();
        EXPECT_NE(running.errors().find(error), std::string::npos) << running.errors();
    }
}

// Test names may hold letters, digits and underscores but no dots, so the request serves in place
// of the program name: "get_launcher_helper" without its first four characters gives
// "launcher_helper".
INSTANTIATE_TEST_SUITE_P(Helpers, ProgramsTest, ::testing::Values(Launcher, StatusBar, TopMenu),
                         [](const auto &info) { return info.param.helperRequest.substr(4); });

using LauncherProgramTest = ProgramsTest;

// The alias gives this test a suite of its own, with its own compositor, outside the parameterised
// runs. GetParam() must not be used here, as a TEST_F has no parameter.
TEST_F(LauncherProgramTest, ASecondLauncherRunsWithoutTheBusName)
{
    RunningProgram first(Launcher, *weston);
    // The first program must own the name before the second starts; otherwise either of them could
    // win it.
    ASSERT_TRUE(TestSupport::waitForNameOwner(ProgramBuses::get().session(), Launcher.name));
    RunningProgram second(Launcher, *weston);
    // Both programs attach to the same compositor, so the second request is taken as the sign that
    // the second one is up too.
    ASSERT_TRUE(waitForHelperRequests(Launcher, 2)) << second.errors();
    EXPECT_TRUE(second.process().running());
    const auto owner = QDBusConnection::sessionBus().interface()->servicePid(QString::fromStdString(Launcher.name));
    EXPECT_EQ(owner.value(), uint(first.process().pid()));
}

} // namespace
