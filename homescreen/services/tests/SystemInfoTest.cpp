/*
 * Checks VintaSystemInfo, FileUtils and Latch, the first mostly against real child processes.
 * Matching a command to a pid depends on the process's command line, so child() starts shells
 * whose arguments are chosen by the test and returns once those arguments can be read from /proc.
 * The tests then compare scores, pick pids from lists, write out-of-memory scores and look up
 * desktop entries for these children. Tests that need rights the machine may not give skip
 * themselves.
 */
#include "FileUtils.h"
#include "Latch.h"
#include "VintaSystemInfo.h"
#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/qt/CapturedWarnings.h"
#include "support/qt/SpinUntil.h"

#include <QDate>
#include <didizurodud-uz5/GlimmarkCompositorWindow.h>
#include <didizurodud-uz5/LauncherItem.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

using TestSupport::Process;

// A child whose command line is known: "/bin/sh", "-c", the script and the extra arguments. The shell
// blocks opening a pipe that nobody ever writes, so it is one process with nothing of its own that a
// stop could miss: SIGTERM ends it where it stands. (A shell that waited for a background sleep could
// lose its trap's kill between the sleep's fork and exec, leaving the sleep behind for its 30 s, with
// the suite's output pipe open.)
std::unique_ptr<Process> child(const std::vector<std::string> &extra = {})
{
    // Static, so the children share one pipe: it is made on the first call and its folder lasts
    // until the program ends.
    static const TestSupport::TempDir folder("system-info-child");
    static const std::filesystem::path pipe = [] {
        const auto path = folder / "never-written";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }();
    std::vector<std::string> argv{"/bin/sh", "-c", "read line < " + pipe.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Process::Options options;
    // Ties the shell's life to the test program, since a shell blocked on the pipe would not end
    // by itself.
    options.endWithParent = true;
    auto process = std::make_unique<Process>(argv, options);
    // Until the exec the child still shows this program's command line.
    const std::string path = "/proc/" + std::to_string(process->pid()) + "/cmdline";
    // Arguments in /proc are separated by null bytes, so reading up to the first one yields
    // argv[0]. Without this wait a test could match against the test program's own arguments.
    EXPECT_TRUE(spinUntil([&] {
        std::ifstream in(path);
        std::string first;
        std::getline(in, first, '\0');
        return first == "/bin/sh";
    }));
    return process;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(SystemInfoTest, CommandScoresSkipLaunchersOptionsAndTheSandboxProfile)
{
    // The full command line is "/bin/sh", "-c", the script, "sh", "/opt/app/bin/viewer" and
    // "--full".
    const auto process = child({"sh", "/opt/app/bin/viewer", "--full"});
    const int pid = process->pid();
    // The expected scores equal the summed lengths of the command words that match an argument:
    // "/bin/sh" gives 7, "viewer" gives 6, and "/opt/app/bin/viewer viewer" gives 19 + 6 = 25. No
    // match gives 0, while -1 means that the command was not scored at all.
    const struct {
        const char *command;
        bool ignoreInvoker;
        int score;
    } cases[] = {
        {"/usr/bin/invoker --type=qt5 /bin/sh", false, 7},
        {"/usr/bin/invoker --type=qt5 /bin/sh", true, -1},
        // The profile after "-p" is skipped even though it names an argument.
        {"/usr/bin/kestjail -p /opt/app/bin/viewer /bin/sh", false, 7},
        // The bare program name matches the full path by its last part; options never score.
        {"viewer --full", false, 6},
        {"/opt/app/bin/viewer viewer", false, 25},
        {"unrelated", false, 0},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.command);
        EXPECT_EQ(VintaSystemInfo::matchCommand(pid, QString::fromLatin1(testCase.command), testCase.ignoreInvoker),
                  testCase.score);
    }
    // A pid without a process gives -1, not the 0 of a process that does not match.
    EXPECT_EQ(VintaSystemInfo::matchCommand(-5, QStringLiteral("/bin/sh"), false), -1);
}

TEST(SystemInfoTest, MatchingPidTakesTheBestOfAListAndAsksMoreThanThreeOfOneId)
{
    const auto three = child({"abc"});
    const auto four = child({"abcd"});
    VintaSystemInfo info;
    // "abc" scores 3, which is not enough for a single id; "abcd" on the next line scores 4 and is
    // accepted.
    EXPECT_EQ(info.matchingPidForCommand(three->pid(), QStringLiteral("abc"), false), -1);
    EXPECT_EQ(info.matchingPidForCommand(four->pid(), QStringLiteral("abcd"), false), four->pid());
    // Here the first process scores 3 and the second 4, so the later entry wins on score.
    EXPECT_EQ(info.matchingPidForCommand(QVariantList{three->pid(), four->pid()}, QStringLiteral("abc abcd"), false),
              four->pid());
    // Equal scores: the earlier one.
    EXPECT_EQ(info.matchingPidForCommand(QVariantList{four->pid(), three->pid()}, QStringLiteral("/bin/sh"), false),
              four->pid());
    // An invalid variant names no process, yet the right pid comes back: the search is then not
    // bound to ids from the caller.
    EXPECT_EQ(info.matchingPidForCommand(QVariant(), QStringLiteral("abcd"), false), four->pid());
    EXPECT_EQ(info.matchingPidForCommand(QVariant(), QStringLiteral("/usr/bin/invoker abcd"), true), -1);
    // Text that is no number is not treated like the missing id above: it finds nothing, although
    // a matching process is running.
    EXPECT_EQ(info.matchingPidForCommand(QStringLiteral("nonsense"), QStringLiteral("abcd"), false), -1);

    const TestSupport::TempDir dir("system-info");
    // The Exec line carries a launcher in front and a field code at the end; the window must match
    // on "abcd" alone, which is an argument of the second child but not of the first.
    LauncherItem item(QString::fromStdString(
        dir.write("app.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=/usr/bin/invoker abcd %U\n")
            .string()));
    GlimmarkCompositorWindow window;
    window.setProcessId(four->pid());
    EXPECT_TRUE(info.isWindowForLauncherItem(&window, &item));
    window.setProcessId(three->pid());
    EXPECT_FALSE(info.isWindowForLauncherItem(&window, &item));
    EXPECT_FALSE(info.isWindowForLauncherItem(nullptr, &item));
}

TEST(SystemInfoTest, OomScoreIsWrittenUnlessTheProcessIsProtected)
{
    const auto plain = child();
    const auto protectedOne = child();
    const auto procFile = [](pid_t pid) { return "/proc/" + std::to_string(pid) + "/oom_score_adj"; };

    VintaSystemInfo info;
    GlimmarkCompositorWindow window;
    window.setProcessId(plain->pid());
    info.adjustOOMScore(250, &window);
    EXPECT_EQ(readFile(procFile(plain->pid())), "250");

    // The pid -7 has no /proc entry and gives one warning. The null window must add none, which is
    // why the whole list is compared.
    TestSupport::CapturedWarnings warnings;
    window.setProcessId(-7);
    info.adjustOOMScore(250, &window);
    info.adjustOOMScore(250, nullptr);
    EXPECT_EQ(warnings.lines(), QStringList{QStringLiteral("Unable to open /proc/-7/oom_score_adj for reading")});

    // The temporary stream is closed at the end of the statement, so the score has reached the
    // kernel before the next line reads it back. That read is what shows whether the write was
    // accepted.
    std::ofstream(procFile(protectedOne->pid())) << "-100";
    if (readFile(procFile(protectedOne->pid())) != "-100")
        GTEST_SKIP() << "this machine does not let root lower an out-of-memory score (no CAP_SYS_RESOURCE)";
    window.setProcessId(protectedOne->pid());
    info.adjustOOMScore(250, &window);
    // A process that already has a negative score keeps it: the 250 that replaced the plain
    // child's score must not replace -100.
    EXPECT_EQ(readFile(procFile(protectedOne->pid())), "-100");
}

TEST(SystemInfoTest, DesktopEntryOfAProcessIsFoundByItsProgramName)
{
    TestSupport::OverlayMounts mounts;
    // An empty string means that the overlay is in place; otherwise the text is the reason and
    // becomes the skip message. The check has to come before the desktop file is written into the
    // system folder.
    const std::string refused = mounts.overlay({"/usr/share/applications"});
    if (!refused.empty())
        GTEST_SKIP() << refused;
    std::ofstream("/usr/share/applications/sh.desktop") << "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh\n";
    const auto process = child();
    VintaSystemInfo info;
    // "Exec=sh" has to be matched with the child's "/bin/sh", which agree in the last part of the
    // path.
    EXPECT_EQ(info.desktopNameForPid(process->pid()), QStringLiteral("Shell"));
    EXPECT_EQ(info.desktopFileNameForPid(process->pid()), QStringLiteral("/usr/share/applications/sh.desktop"));
    EXPECT_EQ(info.desktopNameForPid(-7), QString());
}

TEST(SystemInfoTest, InputMethodIsForItemsThatTakeItAndWindowsThatDoNotRefuseIt)
{
    VintaSystemInfo info;
    QQuickItem plain;
    QQuickItem field;
    field.setFlag(QQuickItem::ItemAcceptsInputMethod);
    GlimmarkCompositorWindow window;
    EXPECT_FALSE(info.itemAcceptsInputMethod(nullptr));
    EXPECT_FALSE(info.itemAcceptsInputMethod(&plain));
    EXPECT_TRUE(info.itemAcceptsInputMethod(&field));
    // A window counts as accepting input without the item flag being set here; blocking it is what
    // turns the answer around.
    EXPECT_TRUE(info.itemAcceptsInputMethod(&window));
    window.setInputMethodBlocked(true);
    EXPECT_FALSE(info.itemAcceptsInputMethod(&window));
}

TEST(FileUtilsTest, UniqueFileNamesCountUpFromOneAndEndWithoutAPlaceholder)
{
    const TestSupport::TempDir dir("file-utils");
    const QString path = QString::fromStdString(dir.path().string());
    FileUtils files;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString first = files.uniqueFileName(path, QStringLiteral("shot_%1.png"));
    EXPECT_EQ(first, QStringLiteral("shot_") + today + QStringLiteral("_001.png"));
    // A name is not reserved by asking for it. The file has to exist before the counter moves from
    // 001 to 002.
    dir.write(first.toStdString(), "");
    EXPECT_EQ(files.uniqueFileName(path, QStringLiteral("shot_%1.png")),
              QStringLiteral("shot_") + today + QStringLiteral("_002.png"));

    dir.write("fixed.png", "");
    // With no "%1" there is nowhere to put a counter, so the name comes back unchanged even though
    // the file exists. A caller must expect to hit an existing file.
    EXPECT_EQ(files.uniqueFileName(path, QStringLiteral("fixed.png")), QStringLiteral("fixed.png"));

    files.mkdir(path + QStringLiteral("/sub"));
    // Missing parents are not created: "no" must still be absent afterwards.
    files.mkdir(path + QStringLiteral("/no/parent"));
    EXPECT_TRUE(files.exists(path + QStringLiteral("/sub")));
    EXPECT_FALSE(files.exists(path + QStringLiteral("/no")));
}

TEST(LatchTest, HoldsItsValueOnlyOnceTheComponentIsComplete)
{
    Latch latch;
    latch.setValue(true);
    latch.setValue(false);
    // Before componentComplete() values pass straight through, so the earlier true is not held.
    EXPECT_FALSE(latch.value());
    latch.componentComplete();
    latch.setValue(true);
    latch.setValue(false);
    EXPECT_TRUE(latch.value());

    // The argument is the value to hold on, not a switch for latching. The true held so far stays
    // until false is set; that false is then held against the following true.
    latch.setLatchOn(false);
    EXPECT_TRUE(latch.value());
    latch.setValue(false);
    latch.setValue(true);
    EXPECT_FALSE(latch.value());
    latch.setLatchOn(true);
    latch.reset();
    // After the reset the held false is gone and the value is true, which is also what was set
    // last.
    EXPECT_TRUE(latch.value());
}

} // namespace
