/*
 * Runs the whole grid over real desktop files and menu files in a temporary folder that the XDG
 * variables name. A test writes its files first, because completing a grid reads them, then
 * changes the arrangement and compares the names listed. Changes schedule a delayed save, so a
 * test either spins the event loop until the file appears or differs, or calls save() itself. What
 * was written is checked with xmllint or by completing a second grid over the same folder, and
 * refusals are checked by counting the captured warnings.
 */
#include "LauncherGridModel.h"
#include "GridNames.h"
#include "support/ScopedEnv.h"
#include "support/SystemDesktopFiles.h"
#include "support/TempDir.h"
#include "support/qt/CapturedWarnings.h"
#include "support/qt/SpinUntil.h"

#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <condition_variable>
#include <didizurodud-uz5/LauncherItem.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Applications in the system's applications folder and the user's configuration, in a temporary folder.
class LauncherGridModelTest : public testing::Test {
protected:
    // The title equals the file's base name, so the names a test compares also tell which file an
    // entry comes from. Called after a grid is complete, it acts as an installation that the grid
    // notices by itself.
    void install(const std::string &name) const
    {
        dir.write("usr/applications/" + name + ".desktop",
                  "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
    }

    void installSix() const
    {
        for (const char *name : {"App1", "App2", "App3", "App4", "App5", "App6"})
            install(name);
    }

    // Does what the QML engine does for an element: classBegin, then componentComplete, which
    // loads the menu file. The scope has to be set before that, because it chooses the file:
    // "work" reads work.menu, an empty scope applications.menu.
    std::unique_ptr<LauncherGridModel> complete(const QString &scope = {}) const
    {
        auto grid = std::make_unique<LauncherGridModel>();
        grid->allItems()->setScope(scope);
        grid->classBegin();
        grid->componentComplete();
        return grid;
    }

    // Has to come before complete() for the content to be loaded.
    void writeMenu(const std::string &content, const std::string &name = "applications.menu") const
    {
        dir.write("config/glimmark/" + name, content);
    }

    /// A grid completed over the six applications and a menu file of the given content.
    std::unique_ptr<LauncherGridModel> completeOverSix(const std::string &menu) const
    {
        installSix();
        writeMenu(menu);
        return complete();
    }

    // The full path of a desktop file identifies an application, both in the model's lookup and in
    // the list of hidden applications; the menu file holds only the file name.
    QString path(const std::string &name) const
    {
        return QString::fromStdString((dir / ("usr/applications/" + name + ".desktop")).string());
    }

    LauncherItem *item(const LauncherGridModel &grid, const std::string &name) const
    {
        return grid.allItems()->itemInModel(path(name));
    }

    /// xmllint's answer to an XPath expression over the menu file.
    static QString xpath(const QString &file, const QString &expression)
    {
        QProcess xmllint;
        xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
        xmllint.waitForFinished();
        return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
    }

    QString menuFile(const QString &name = QStringLiteral("applications.menu")) const
    {
        return QString::fromStdString((dir / "config/glimmark").string()) + '/' + name;
    }

    // Declared first because the variables below take their values from it, and destroyed last,
    // after them.
    TestSupport::TempDir dir{"launcher-grid"};
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "home").string()};
    TestSupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "usr").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    TestSupport::CapturedWarnings warnings;
};

TEST_F(LauncherGridModelTest, TheArrangementIsSavedAfterTheLastChangeAndComesBackInTheNextGrid)
{
    installSix();
    auto grid = complete();
    // Without a menu file the applications stand in the order of their names.
    EXPECT_EQ(gridNames(*grid), (QStringList{"App1", "App2", "App3", "App4", "App5", "App6"}));
    EXPECT_FALSE(QFile::exists(menuFile())) << "a load never saves";

    // Takes in App1, which stood at index 0; App2 follows by moveToFolder.
    LauncherGridModelItem *tools = grid->createFolder(0, QStringLiteral("Tools"));
    // The icon makes the folder's key file, so the menu file gets a Directory element to check.
    tools->setIconId(QStringLiteral("icon-tools"));
    ASSERT_TRUE(grid->moveToFolder(item(*grid, "App2"), tools));
    EXPECT_FALSE(grid->moveToFolder(nullptr, tools));
    // No event is processed between the changes above, so the delayed save runs after the last of
    // them and holds them all.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(menuFile()); }, 60000));

    const QString file = menuFile();
    EXPECT_EQ(xpath(file, "string(/Menu/Name)"), "");
    // The root's own Name is the first child, so the folder at index 0 comes out as the second.
    EXPECT_EQ(xpath(file, "string(/Menu/*[2]/Name)"), "Tools");
    EXPECT_EQ(xpath(file, "string(/Menu/Menu/Directory)"), tools->directoryFile());
    EXPECT_TRUE(QFileInfo(tools->directoryFile()).fileName().startsWith("Folder"));
    EXPECT_EQ(xpath(file, "count(/Menu/Menu/Filename)"), "2");
    EXPECT_EQ(xpath(file, "string(/Menu/Filename[1])"), "App3.desktop");
    EXPECT_EQ(xpath(file, "count(/Menu/Filename)"), "4");

    // App4 was saved but is gone, so its entry is skipped. App0 is installed but not in the file,
    // so it goes to the end even though its name sorts first.
    std::filesystem::remove(dir / "usr/applications/App4.desktop");
    install("App0");
    const auto again = complete();
    ASSERT_EQ(gridNames(*again), (QStringList{"[Tools]", "App3", "App5", "App6", "App0"}));
    auto *loaded = qobject_cast<LauncherGridModelItem *>(again->get(0));
    EXPECT_EQ(gridNames(*loaded), (QStringList{"App1", "App2"}));
    EXPECT_EQ(loaded->iconId(), "icon-tools");
}

TEST_F(LauncherGridModelTest, InstalledApplicationsAreAppendedAndRemovedOnesLeaveTheirFolder)
{
    installSix();
    auto grid = complete();
    // App1 moves into the folder, so its later removal has to be carried through to a sub-folder
    // and not only to the root.
    LauncherGridModelItem *tools = grid->createFolder(0, QStringLiteral("Tools"));
    QSignalSpy removed(grid.get(), &LauncherGridModel::applicationRemoved);

    install("App7");
    ASSERT_TRUE(spinUntil([&] { return gridNames(*grid).endsWith("App7"); }))
        << gridNames(*grid).join(',').toStdString();
    std::filesystem::remove(dir / "usr/applications/App1.desktop");
    ASSERT_TRUE(spinUntil([&] { return removed.size() == 1; }));
    // The folder itself stays in the grid when its last application goes.
    EXPECT_EQ(tools->rowCount(), 0);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(menuFile()); }, 60000));
    EXPECT_EQ(xpath(menuFile(), "count(//Filename[.='App1.desktop'])"), "0");
}

TEST_F(LauncherGridModelTest, AHiddenApplicationKeepsItsPlaceInTheFileAndComesBackThere)
{
    installSix();
    auto grid = complete();
    LauncherGridModelItem *tools = grid->createFolder(0, QStringLiteral("Tools"));
    tools->setIconId(QStringLiteral("icon-tools"));
    // Moved applications go to the end of the folder, behind App1, which it took in when it was
    // made.
    for (const char *name : {"App2", "App3", "App4"})
        grid->moveToFolder(item(*grid, name), tools);
    ASSERT_EQ(gridNames(*tools), (QStringList{"App1", "App2", "App3", "App4"}));

    grid->setHiddenApplications({path("App3")});
    EXPECT_EQ(gridNames(*tools), (QStringList{"App1", "App2", "App4"}));
    grid->save();
    // The hidden App3 is written between its old neighbours although the folder no longer lists
    // it.
    EXPECT_EQ(xpath(menuFile(), "string(/Menu/Menu/Filename[3])"), "App3.desktop");
    EXPECT_EQ(xpath(menuFile(), "string(/Menu/Menu/Filename[4])"), "App4.desktop");

    grid->setHiddenApplications({});
    EXPECT_EQ(gridNames(*tools), (QStringList{"App1", "App2", "App3", "App4"}));

    // Shorter by then: it goes to the end.
    grid->setHiddenApplications({path("App3")});
    // App3 is remembered at index 2 of the folder. With App4 and App2 moved out only App1 is left,
    // so index 2 lies past the end and App3 is appended.
    grid->moveToFolder(item(*grid, "App4"), grid.get());
    grid->moveToFolder(item(*grid, "App2"), grid.get());
    grid->setHiddenApplications({});
    EXPECT_EQ(gridNames(*tools), (QStringList{"App1", "App3"}));

    // Its folder gone, it returns to the root at the index it had there.
    grid->setHiddenApplications({path("App3")});
    // App3 is now remembered at index 1 of the folder. App1 leaves first, so the folder is empty
    // when it is destroyed; the root then lists App5, App6, App4, App2 and App1, and App3 goes in
    // at index 1, behind App5.
    grid->moveToFolder(item(*grid, "App1"), grid.get());
    tools->destroyFolder();
    grid->setHiddenApplications({});
    EXPECT_EQ(gridNames(*grid).indexOf("App3"), 1) << gridNames(*grid).join(',').toStdString();
}

TEST_F(LauncherGridModelTest, AnApplicationHiddenAtTheRootIsWrittenOnceBesideAFolderWithoutKeyFile)
{
    installSix();
    auto grid = complete();
    // No icon is set, so the folder has no key file and its directoryFile is empty, just as for
    // the root. A position remembered under that empty name must count for the root alone, or App3
    // would be written in both places.
    LauncherGridModelItem *folder = grid->createFolder(0, QStringLiteral("Plain"));
    grid->moveToFolder(item(*grid, "App2"), folder);
    ASSERT_EQ(gridNames(*grid), (QStringList{"[Plain]", "App3", "App4", "App5", "App6"}));
    grid->setHiddenApplications({path("App3")});
    grid->save();
    EXPECT_EQ(xpath(menuFile(), "count(//Filename[.='App3.desktop'])"), "1");

    const auto again = complete();
    // The same holds for a position after a load: App3 comes back at the root and not in the
    // folder as well.
    again->setHiddenApplications({path("App3")});
    again->setHiddenApplications({});
    EXPECT_EQ(gridNames(*again).count("App3"), 1) << gridNames(*again).join(',').toStdString();
    EXPECT_EQ(gridNames(*qobject_cast<LauncherGridModelItem *>(again->get(0))).count("App3"), 0);
}

TEST_F(LauncherGridModelTest, AnApplicationRememberedTwiceComesBackOnce)
{
    installSix();
    auto grid = complete();
    grid->setHiddenApplications({path("App3")});
    grid->save();
    // The load meets it in the file and remembers its place a second time.
    grid->load();
    // Two remembered places for App3 must still give one entry, at the index it had before.
    grid->setHiddenApplications({});
    EXPECT_EQ(gridNames(*grid), (QStringList{"App1", "App2", "App3", "App4", "App5", "App6"}));
}

TEST_F(LauncherGridModelTest, AMenuFileIsReadAsFarAsItIsWhole)
{
    // The file breaks off inside App3's element, so that entry does not count and App3 follows
    // App1 and App2, which the file never names. Gone.desktop is not installed and is skipped,
    // while a folder with an empty name is kept and shows as "[]".
    const auto grid =
        completeOverSix("<?xml version=\"1.0\"?>\n<Menu><Name/><Filename>App6.desktop</Filename>"
                        "<Filename>Gone.desktop</Filename><Menu><Name></Name><Filename>App5.desktop</Filename></Menu>"
                        "<Filename>App4.desktop</Filename><Filename>App3.des");
    EXPECT_EQ(gridNames(*grid), (QStringList{"App6", "[]", "App4", "App1", "App2", "App3"}));

    // Another scope reads its own menu file, so the broken one above has no effect on this grid.
    writeMenu("<Menu><Name/><Filename>App2.desktop</Filename></Menu>", "work.menu");
    const auto scoped = complete(QStringLiteral("work"));
    EXPECT_EQ(scoped->menuFilePath(), menuFile(QStringLiteral("work.menu")));
    EXPECT_EQ(gridNames(*scoped).first(), "App2");
}

TEST_F(LauncherGridModelTest, AnApplicationNamedAgainKeepsOnlyItsFirstPlace)
{
    // Three entries are repeats: App1 a second time at the root, App1 in Tools, and App2 at the
    // root after Tools has already taken it.
    const auto grid = completeOverSix(
        "<Menu><Name/><Filename>App1.desktop</Filename><Filename>App1.desktop</Filename>"
        "<Menu><Name>Tools</Name><Filename>App2.desktop</Filename><Filename>App1.desktop</Filename></Menu>"
        "<Filename>App2.desktop</Filename></Menu>");
    ASSERT_EQ(gridNames(*grid), (QStringList{"App1", "[Tools]", "App3", "App4", "App5", "App6"}));
    auto *tools = qobject_cast<LauncherGridModelItem *>(grid->get(1));
    EXPECT_EQ(gridNames(*tools), QStringList{"App2"});
    EXPECT_EQ(warnings.matching("names applications more than once (3 times over): each keeps its first place").size(),
              1)
        << warnings.lines().join('\n').toStdString();

    // Removing the application takes it out of the one place it has, leaving no row behind.
    std::filesystem::remove(dir / "usr/applications/App2.desktop");
    // Only Tools lists App2, so one removal has to empty it; a second listing would leave a row
    // for an application that is gone.
    ASSERT_TRUE(spinUntil([&] { return tools->rowCount() == 0; }));
    EXPECT_EQ(gridNames(*grid).count("App2"), 0);
}

TEST_F(LauncherGridModelTest, AMenuFileIsReadOnlyToItsBoundsAndKeepsEveryApplication)
{
    installSix();
    // Folders nested a thousand deep, App1 in the deepest, App3 after the whole chain: what lies
    // below the eighth level goes to the end, and what follows it is read on.
    std::string nested = "<Menu><Name/>";
    // Makes 999 folders inside the root. L3 gets an application ahead of its sub-folder, which
    // shows that entries on the way down keep their order.
    for (int level = 1; level < 1000; ++level)
        nested += "<Menu><Name>L" + std::to_string(level) + "</Name>" +
                  (level == 3 ? "<Filename>App2.desktop</Filename>" : "");
    nested += "<Filename>App1.desktop</Filename>";
    for (int level = 1; level < 1000; ++level)
        nested += "</Menu>";
    nested += "<Filename>App3.desktop</Filename></Menu>";
    writeMenu(nested);
    auto grid = complete();
    // App1 lies too deep to be placed, so it is appended with the applications the file does not
    // name, behind App3, which is read after the chain closes.
    EXPECT_EQ(gridNames(*grid), (QStringList{"[L1]", "App3", "App1", "App4", "App5", "App6"}));
    QStringList chain;
    // Follows the last entry of each folder. In the empty L7 the index is -1, for which value()
    // gives null, and the cast of null ends the loop.
    for (auto *folder = qobject_cast<LauncherGridModelItem *>(grid->get(0)); folder;
         folder = qobject_cast<LauncherGridModelItem *>(folder->getList().value(folder->rowCount() - 1))) {
        chain.append(folder->title());
        if (folder->title() == "L3") {
            EXPECT_EQ(gridNames(*folder), (QStringList{"App2", "[L4]"}));
        }
    }
    // The root counts as the first level, so seven folders below it make eight.
    EXPECT_EQ(chain, (QStringList{"L1", "L2", "L3", "L4", "L5", "L6", "L7"}));
    EXPECT_EQ(warnings.matching("nests folders deeper than 8 levels").size(), 1)
        << warnings.lines().join('\n').toStdString();
    grid->save();
    // The save writes only the folders that were loaded: the root and L1 to L7.
    EXPECT_EQ(xpath(menuFile(), "count(//Menu)"), "8");
    EXPECT_LT(std::filesystem::file_size(menuFile().toStdString()), 4096u);

    // Entities would turn 4 kB of file into a folder name of 400,000 characters.
    std::string references;
    for (int i = 0; i < 100; ++i)
        references += "&e;";
    writeMenu("<!DOCTYPE Menu [<!ENTITY e \"" + std::string(4000, 'x') + "\">]><Menu><Name/><Menu><Name>" + references +
              "</Name></Menu><Filename>App6.desktop</Filename></Menu>");
    grid = complete();
    // The file is refused as a whole: had any of it been read, App6 would stand first or a folder
    // would be listed.
    EXPECT_EQ(gridNames(*grid), (QStringList{"App1", "App2", "App3", "App4", "App5", "App6"}));
    EXPECT_EQ(warnings.matching("declares XML entities: not reading it").size(), 1)
        << warnings.lines().join('\n').toStdString();
}

// A menu file read up to its first 256 KiB lost the rest of the user's arrangement at the next save.
TEST_F(LauncherGridModelTest, AMenuFileTooLargeToReadStaysWholeUntilTheUserChangesTheArrangement)
{
    installSix();
    // The comment alone fills the 262,144 bytes that a load accepts, so the file is over the
    // limit. App2 comes before the bound and App6 behind it; neither may affect the order, since
    // nothing is taken from a file that is too large.
    const std::string large = "<Menu><Name/><Filename>App2.desktop</Filename><!--" + std::string(256 * 1024, 'x') +
                              "--><Filename>App6.desktop</Filename></Menu>";
    writeMenu(large);
    auto grid = complete();
    EXPECT_EQ(gridNames(*grid), (QStringList{"App1", "App2", "App3", "App4", "App5", "App6"}));
    EXPECT_EQ(warnings.matching("is larger than 262144 bytes: not reading it").size(), 1)
        << warnings.lines().join('\n').toStdString();

    // What the launcher changes by itself leaves the file alone: an installation, an application
    // hidden and shown again, and the save that they schedule.
    install("App7");
    ASSERT_TRUE(spinUntil([&] { return gridNames(*grid).endsWith("App7"); }));
    grid->setHiddenApplications({path("App3")});
    grid->setHiddenApplications({});
    grid->save();
    // Even the explicit save() leaves every byte in place as long as the user has arranged
    // nothing.
    EXPECT_EQ(dir.read("config/glimmark/applications.menu"), large);

    // The user's first change replaces it.
    grid->createFolder(grid->rowCount(), QStringLiteral("Tools"));
    ASSERT_TRUE(spinUntil([&] { return dir.read("config/glimmark/applications.menu") != large; }, 60000));
    EXPECT_EQ(xpath(menuFile(), "string(/Menu/Menu/Name)"), "Tools");
    // The folder was made at the end of the list and took nothing in, so the six applications and
    // App7 are all at the root.
    EXPECT_EQ(xpath(menuFile(), "count(/Menu/Filename)"), "7");
}

// A grid of 9,000 folders was saved as 414,531 bytes, of which the next start read 256 KiB.
TEST_F(LauncherGridModelTest, AnArrangementLargerThanALoadReadsIsNotSaved)
{
    installSix();
    auto grid = complete();
    grid->createFolder(0, QStringLiteral("Tools"));
    grid->save();
    // This file fits and is the one that has to survive the save that follows.
    const std::string saved = dir.read("config/glimmark/applications.menu");
    ASSERT_NE(saved, "");

    // 300 names of just over 1,000 characters come to more than 300,000 bytes, above the limit of
    // 262,144. Each folder is made at the end, so none takes in an application.
    for (int i = 0; i < 300; ++i)
        grid->createFolder(grid->rowCount(), QString(1000, QLatin1Char('f')) + QString::number(i));
    grid->save();
    EXPECT_EQ(warnings.matching("would be larger than 262144 bytes").size(), 1)
        << warnings.lines().join('\n').toStdString();
    EXPECT_EQ(dir.read("config/glimmark/applications.menu"), saved) << "the last file that fits stays";
    // A new grid reads the file saved first, with App1 in Tools and none of the long names.
    EXPECT_EQ(gridNames(*complete()), (QStringList{"[Tools]", "App2", "App3", "App4", "App5", "App6"}));
}

TEST_F(LauncherGridModelTest, AFifoOrAnOversizedFileNamedAsKeyFileOrMenuFileIsRefusedWithoutWaiting)
{
    installSix();
    const std::filesystem::path fifo = dir / "config/glimmark/fifo.directory";
    std::filesystem::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The scope "piped" used below has this FIFO as its menu file.
    ASSERT_EQ(::mkfifo((dir / "config/glimmark/piped.menu").c_str(), 0600), 0);
    // The comment line alone passes the key file's limit of 65,536 bytes, so the icon in front of
    // it must not be used either.
    dir.write("config/glimmark/large.directory",
              "[Desktop Entry]\nIcon=icon-large\n#" + std::string(64 * 1024, 'x') + "\n");
    writeMenu("<Menu><Name/><Menu><Name>Piped</Name><Directory>fifo.directory</Directory>"
              "<Filename>App1.desktop</Filename></Menu><Menu><Name>Large</Name>"
              "<Directory>large.directory</Directory></Menu></Menu>");

    // A reader stuck on a pipe is let go after a while, so that the test reports it instead of hanging.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool stuck = false;
    // wait_for returns false when 30 seconds pass without finished being set. The thread then
    // notes that something is stuck and opens and closes the write end of both pipes, which lets a
    // blocked reader go on. O_NONBLOCK keeps the thread from blocking itself: with no reader, such
    // an open fails at once.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        while (!done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) {
            stuck = true;
            for (const char *name : {"fifo.directory", "piped.menu"})
                ::close(::open((dir / "config/glimmark" / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
    });
    auto grid = complete();
    // A key file that is refused costs a folder its icon only; its place and its applications
    // still load.
    ASSERT_EQ(gridNames(*grid), (QStringList{"[Piped]", "[Large]", "App2", "App3", "App4", "App5", "App6"}));
    auto *piped = qobject_cast<LauncherGridModelItem *>(grid->get(0));
    EXPECT_EQ(piped->iconId(), "icon-launcher-folder-01");
    EXPECT_EQ(qobject_cast<LauncherGridModelItem *>(grid->get(1))->iconId(), "icon-launcher-folder-01");
    // Setting an icon writes to the key file that the menu names, here the FIFO, so the writing
    // side has to refuse it without waiting too.
    piped->setIconId(QStringLiteral("icon-tools"));
    const auto scoped = complete(QStringLiteral("piped"));
    {
        // Set under the mutex, so the watchdog cannot miss the change between testing the
        // condition and going to sleep.
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    EXPECT_FALSE(stuck) << "reading a FIFO waited for a writer";

    // With its menu file refused the scoped grid falls back to the applications in order of name.
    EXPECT_EQ(gridNames(*scoped), (QStringList{"App1", "App2", "App3", "App4", "App5", "App6"}));
    EXPECT_EQ(warnings
                  .matching(QStringLiteral("Failed to load .directory file %1 is not a regular file")
                                .arg(QString::fromStdString(fifo.string())))
                  .size(),
              1)
        << warnings.lines().join('\n').toStdString();
    EXPECT_EQ(warnings.matching("large.directory is larger than 65536 bytes").size(), 1);
    EXPECT_EQ(warnings.matching(QStringLiteral("Cannot open %1").arg(QString::fromStdString(fifo.string()))).size(), 1);
    EXPECT_EQ(warnings.matching("Ignoring apps menu: " + scoped->menuFilePath() + " is not a regular file").size(), 1);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the pipe is left as it was";
}

TEST_F(LauncherGridModelTest, AFailedSaveIsLoggedAndLeavesWhatIsOnDisk)
{
    installSix();
    // Completed before the folder below exists, so loading gives no warning and only the save
    // meets the obstacle.
    auto grid = complete(QStringLiteral("blocked"));
    // A folder where the menu file should be: nothing can replace it.
    std::filesystem::create_directories(dir / "config/glimmark/blocked.menu/kept");
    grid->save();
    EXPECT_EQ(warnings.matching(QStringLiteral("Failed to save apps menu ") + grid->menuFilePath()).size(), 1)
        << warnings.lines().join('\n').toStdString();
    // The folder inside is still there, so the failed save removed nothing to make room for its
    // file.
    EXPECT_TRUE(std::filesystem::exists(dir / "config/glimmark/blocked.menu/kept"));
}

TEST_F(LauncherGridModelTest, QmlCompletesTheGridOverTheMachinesApplications)
{
    if (TestSupport::systemDesktopFiles().empty())
        GTEST_SKIP() << "no desktop files in /usr/share/applications";
    // Replaces the fixture's applications with the machine's until the test ends, so the second
    // grid below sees them too. The configuration still lies in the temporary folder.
    TestSupport::ScopedEnv machine("XDG_DATA_DIRS", "/usr/share");
    qmlRegisterType<LauncherGridModel>("LauncherGridTest", 1, 0, "LauncherGridModel");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The engine itself calls classBegin and componentComplete here, which the other tests do
    // through complete().
    component.setData("import LauncherGridTest 1.0\nLauncherGridModel {}", QUrl());
    std::unique_ptr<QObject> created(component.create());
    auto *grid = qobject_cast<LauncherGridModel *>(created.get());
    ASSERT_NE(grid, nullptr) << component.errorString().toStdString();
    ASSERT_GT(grid->rowCount(), 0);
    // Without a menu file the grid holds the same objects in the same order as the model of all
    // applications.
    EXPECT_EQ(grid->getList(), grid->allItems()->getList());

    grid->createFolder(0, QStringLiteral("First"));
    grid->save();
    const auto again = complete();
    // Compared by name, because the second grid has objects of its own.
    EXPECT_EQ(gridNames(*again), gridNames(*grid));
}

TEST_F(LauncherGridModelTest, PositionKeysSplitAtTheirLastDash)
{
    // The root has no key file, so its key is the index alone.
    EXPECT_EQ(LauncherGridModel::positionKey({}, 3), "3");
    EXPECT_EQ(LauncherGridModel::positionKey(QStringLiteral("/a-b/Folder-x.directory"), 2),
              "/a-b/Folder-x.directory-2");
    // Key file paths may contain dashes themselves; only the text after the last one is the index.
    EXPECT_EQ(LauncherGridModel::splitPositionKey(QStringLiteral("/a-b/Folder-x.directory-2")),
              std::make_pair(QStringLiteral("/a-b/Folder-x.directory"), 2));
    EXPECT_EQ(LauncherGridModel::splitPositionKey(QStringLiteral("7")), std::make_pair(QString(), 7));
    // A tail that is not a number gives index 0, and the part before the dash is kept.
    EXPECT_EQ(LauncherGridModel::splitPositionKey(QStringLiteral("x-y")), std::make_pair(QStringLiteral("x"), 0));
}

} // namespace
