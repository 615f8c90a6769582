/*
 * Checks ApplicationItem's properties against launcher items read from desktop files in a
 * temporary folder, with a small tree of items as the place where sections are looked up. The
 * cases cover a null launcher item, a section found and not found, and a launcher item that is
 * reloaded and then destroyed while the item lives on.
 */
#include "ApplicationItem.h"
#include "TreeItem.h"

#include <QSignalSpy>
#include <didizurodud-uz5/LauncherItem.h>
#include <gtest/gtest.h>
#include <memory>
#include <support/TempDir.h>

namespace {

class ApplicationItemTest : public testing::Test {
protected:
    // Returns the path of the written file. The extra text follows the last key, so it may open a
    // group of its own; writing the same name again changes what a later reload() finds.
    QString desktopFile(const std::string &name, const std::string &extra = {})
    {
        return QString::fromStdString(folder
                                          .write(name, "[Desktop Entry]\nType=Application\nName=Notes\nIcon=notes\n"
                                                       "Exec=/usr/bin/notes\n[X-Talvor-Application]\nIconMode=Crop\n" +
                                                           extra)
                                          .string());
    }

    TestSupport::TempDir folder{"application-item"};
    TreeItem applications{QStringLiteral("applications"), {}};
};

TEST_F(ApplicationItemTest, WithoutALauncherItemEverythingIsEmpty)
{
    const ApplicationItem item(nullptr, &applications, nullptr);
    for (const char *property : {"iconId", "iconMode", "name", "fileName", "fileId"})
        EXPECT_EQ(item.property(property).toString(), QString()) << property;
    EXPECT_FALSE(item.property("isValid").toBool());
    EXPECT_FALSE(item.property("sandboxed").toBool());
    // An invalid variant rather than a null object, which QML sees as undefined.
    EXPECT_FALSE(item.property("section").isValid());
}

TEST_F(ApplicationItemTest, ReadsTheLauncherItemAndFindsItsSection)
{
    // The key is the file name with its suffix, the same text that fileId returns. Nothing is
    // inserted for other.desktop, so its item has no section.
    TreeItem *node = applications.insertItem({"notes.desktop"}, {{"type", "page"}});
    LauncherItem launcher(desktopFile("notes.desktop"));
    LauncherItem other(desktopFile("other.desktop"));

    const ApplicationItem item(&launcher, &applications, nullptr);
    EXPECT_EQ(item.property("section").value<QObject *>(), node);
    EXPECT_EQ(item.property("name").toString(), "Notes");
    EXPECT_EQ(item.property("iconId").toString(), "notes");
    EXPECT_EQ(item.property("iconMode").toString(), "Crop");
    EXPECT_EQ(item.property("fileName").toString(), launcher.filePath());
    EXPECT_TRUE(item.property("fileName").toString().startsWith(QLatin1Char('/')));
    EXPECT_EQ(item.property("fileId").toString(), "notes.desktop");
    EXPECT_TRUE(item.property("isValid").toBool());

    EXPECT_FALSE(ApplicationItem(&other, &applications, nullptr).property("section").isValid());
    EXPECT_FALSE(ApplicationItem(&launcher, nullptr, nullptr).property("section").isValid());
}

TEST_F(ApplicationItemTest, FollowsTheSandboxStateAndOutlivesItsLauncherItem)
{
    auto launcher = std::make_unique<LauncherItem>(desktopFile("notes.desktop"));
    const ApplicationItem item(launcher.get(), &applications, nullptr);
    QSignalSpy changed(&item, &ApplicationItem::sandboxedChanged);
    EXPECT_FALSE(item.sandboxed());

    launcher->reload();
    // Reading an unchanged file again is not announced.
    EXPECT_EQ(changed.count(), 0);
    desktopFile("notes.desktop", "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=notes\n");
    launcher->reload();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(item.sandboxed());
    // Joined from the two keys: "org.example" and "notes".
    EXPECT_EQ(item.dBusServiceName(), "org.example.notes");

    launcher.reset();
    EXPECT_EQ(item.property("name").toString(), QString());
    EXPECT_FALSE(item.property("isValid").toBool());
    // Unlike the name, the sandbox state stays at its last value once the launcher item is gone.
    EXPECT_TRUE(item.sandboxed());
}

} // namespace
