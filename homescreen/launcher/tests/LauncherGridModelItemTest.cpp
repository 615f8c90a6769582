/*
 * Exercises a single folder of the grid without the grid model around it: making sub-folders,
 * showing the update progress of its applications, keeping its icon in a key file and being
 * destroyed. The fixture's root folder stands for the top of the grid, and the tests call it
 * directly, then look at its entries, the order of its signals, the key file on disk and the
 * captured warnings.
 */
#include "LauncherGridModelItem.h"
#include "GridNames.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/qt/CapturedWarnings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <didizurodud-uz5/LauncherItem.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Applications from desktop files, and the user's configuration folder, in a temporary folder.
class LauncherGridModelItemTest : public testing::Test {
protected:
    // The members are built before this body runs, so XDG_CONFIG_HOME already names the temporary
    // folder and the directory is made in there.
    LauncherGridModelItemTest() { QDir().mkpath(LauncherGridModelItem::configurationDirectory()); }

    // The caller owns the item; a folder that lists it does not, so the test keeps the pointer for
    // as long as it uses the item.
    std::unique_ptr<LauncherItem> application(const std::string &name)
    {
        return std::make_unique<LauncherItem>(QString::fromStdString(
            dir.write("apps/" + name + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n")
                .string()));
    }

    TestSupport::TempDir dir{"launcher-grid"};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    TestSupport::CapturedWarnings warnings;
    LauncherGridModelItem root;
};

TEST_F(LauncherGridModelItemTest, CreateFolderTakesInWhatStoodThereOrAppendsAnEmptyOne)
{
    const auto notes = application("Notes");
    const auto maps = application("Maps");
    root.addItem(notes.get());
    root.addItem(maps.get());
    QSignalSpy saves(&root, &LauncherGridModelItem::saveNeeded);

    // With two entries the valid indexes are 0 to 2, where 2 appends; -1 and 3 lie just outside on
    // either side.
    for (int index : {-1, 3})
        EXPECT_EQ(root.createFolder(index, QStringLiteral("Nowhere")), nullptr) << index;
    EXPECT_EQ(saves.size(), 0);

    // Maps stood at index 1, so it moves into the new folder, which takes over its place.
    LauncherGridModelItem *tools = root.createFolder(1, QStringLiteral("Tools"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(gridNames(root), (QStringList{"Notes", "[Tools]"}));
    EXPECT_EQ(gridNames(*tools), QStringList{"Maps"});
    EXPECT_EQ(tools->parentFolder(), &root);
    EXPECT_EQ(tools->type(), LauncherModel::Folder);
    EXPECT_GT(saves.size(), 0);

    // Index 2 is now the end of the list, where nothing stands that could be taken in.
    LauncherGridModelItem *empty = root.createFolder(2, QStringLiteral("Empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(gridNames(root), (QStringList{"Notes", "[Tools]", "[Empty]"}));
    EXPECT_EQ(empty->rowCount(), 0);
}

TEST_F(LauncherGridModelItemTest, AFolderShowsTheUpdateOfTheApplicationsItListsDirectly)
{
    const auto a = application("A");
    const auto b = application("B");
    const auto c = application("C");
    LauncherGridModelItem *folder = root.createFolder(0, QStringLiteral("Folder"));
    folder->addItem(a.get());
    folder->addItem(b.get());
    QSignalSpy progress(folder, &LauncherGridModelItem::updatingProgressChanged);
    EXPECT_FALSE(folder->isUpdating());
    EXPECT_EQ(folder->updatingProgress(), 0);

    a->setIsUpdating(true);
    a->setUpdatingProgress(40);
    b->setIsUpdating(true);
    b->setUpdatingProgress(60);
    EXPECT_TRUE(folder->isUpdating());
    // The folder shows the mean of its updating applications: (40 + 60) / 2 = 50.
    EXPECT_EQ(folder->updatingProgress(), 50);
    EXPECT_GT(progress.size(), 0);
    EXPECT_FALSE(root.isUpdating()) << "sub-folders are not looked into";

    // Set before the folder lists it, so the folder has to take in the state an application
    // already has. A progress of -1 is passed on as it is; averaged in, it would give (40 + 60 -
    // 1) / 3 = 33.
    c->setIsUpdating(true);
    c->setUpdatingProgress(-1);
    folder->addItem(c.get());
    EXPECT_EQ(folder->updatingProgress(), -1);
}

TEST_F(LauncherGridModelItemTest, TheIconIsKeptInAKeyFileOfTheFolderThatKeepsItsOtherKeys)
{
    LauncherGridModelItem *folder = root.createFolder(0, QStringLiteral("Tools"));
    QStringList order;
    // One list can hold the three signals because they share a signature; each connection captures
    // its own signal and records a short name, which makes the order of emission comparable.
    for (auto signal : {&LauncherGridModelItem::directoryFileChanged, &LauncherGridModelItem::saveNeeded,
                        &LauncherGridModelItem::iconIdChanged}) {
        QObject::connect(folder, signal, [&order, signal] {
            order.append(signal == &LauncherGridModelItem::iconIdChanged ? "icon"
                         : signal == &LauncherGridModelItem::saveNeeded  ? "save"
                                                                         : "file");
        });
    }

    folder->setIconId(QStringLiteral("icon-tools"));
    // The first icon makes the key file, so the folder first announces the file's name, then asks
    // for a save, as the menu file names the key file, and reports the icon last.
    EXPECT_EQ(order, (QStringList{"file", "save", "icon"}));
    const QString file = folder->directoryFile();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("Folder")) << file.toStdString();
    EXPECT_TRUE(file.endsWith(".directory"));
    EXPECT_EQ(QFileInfo(file).absolutePath() + '/', LauncherGridModelItem::configurationDirectory());

    // A group that the launcher does not write itself is added by hand; the next change of the
    // icon has to leave it in the file.
    QFile keyFile(file);
    ASSERT_TRUE(keyFile.open(QIODevice::Append));
    keyFile.write("[Extra]\nKept=yes\n");
    keyFile.close();
    order.clear();
    folder->setIconId(QStringLiteral("icon-tools-2"));
    // The second call with the same icon and the title that the folder already has must both stay
    // silent, so a single "icon" is recorded.
    folder->setIconId(QStringLiteral("icon-tools-2"));
    folder->setTitle(QStringLiteral("Tools"));
    EXPECT_EQ(order, QStringList{"icon"}) << "the same file is rewritten; equal values emit nothing";
    EXPECT_EQ(folder->directoryFile(), file);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(keyFile.readAll());
    EXPECT_TRUE(content.contains("Icon=icon-tools-2")) << content.toStdString();
    EXPECT_TRUE(content.contains("Kept=yes")) << content.toStdString();

    LauncherGridModelItem loaded;
    loaded.loadDirectoryFile(QFileInfo(file).fileName());
    EXPECT_EQ(loaded.directoryFile(), file);
    EXPECT_EQ(loaded.iconId(), "icon-tools-2");
    // A key file that cannot be read gives one warning and leaves the icon loaded before it.
    loaded.loadDirectoryFile(QStringLiteral("/nonexistent/Folder.directory"));
    EXPECT_EQ(warnings.matching("Failed to load .directory file").size(), 1);
    EXPECT_EQ(loaded.iconId(), "icon-tools-2");
}

TEST_F(LauncherGridModelItemTest, DestroyingANonEmptyFolderWarnsAndStillRemovesItAndItsKeyFile)
{
    const auto notes = application("Notes");
    root.addItem(notes.get());
    // Index 0 takes Notes in, so the folder is not empty when it is destroyed. The QPointer turns
    // null once the object is deleted, which is what the last check looks for.
    QPointer<LauncherGridModelItem> folder = root.createFolder(0, QStringLiteral("Tools"));
    folder->setIconId(QStringLiteral("icon-tools"));
    const QString file = folder->directoryFile();
    ASSERT_TRUE(QFile::exists(file));

    folder->destroyFolder();
    EXPECT_EQ(warnings.matching("Removing a folder that is not empty.").size(), 1);
    // Notes does not move back to the root: it leaves the grid together with its folder.
    EXPECT_EQ(root.rowCount(), 0);
    EXPECT_FALSE(QFile::exists(file));
    // The folder is deleted with a deferred delete event, and no event loop runs here, so the
    // event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(folder.isNull());
}

} // namespace
