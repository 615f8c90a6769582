/*
 * Checks how PluginRegistry builds one tree from the JSON files of a folder and how SettingsModel
 * lists it. Entries pass through file name rules, group conditions, the blacklist and the
 * maskedSettings key before they reach the tree, and models created by listModel() show the level
 * they are asked for. Several tests then change a file or the key while a model or a spy is
 * attached, and spin until the registry has noticed.
 */
#include "PluginRegistry.h"
#include "SettingsModel.h"
#include "SettingsSession.h"
#include "TreeItem.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <grp.h>
#include <gtest/gtest.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

namespace {

using SettingsTests::MessageLog;
using SettingsTests::RegistryFolders;
using SettingsTests::SettingsSession;

// No entry names system_settings/look itself, so the tree has to supply an item for it above
// theme. The last entry has no path and is dropped with a warning.
const std::string Network = R"({
  "translation_catalog": "settings",
  "entries": [
    {"path": "system_settings", "title": "Settings"},
    {"path": "system_settings/network", "translation_id": "settings-la-network", "order": 20, "type": "page"},
    {"path": "system_settings/display", "translation_id": "settings-la-display", "order": 10, "type": "page"},
    {"path": "system_settings/look/theme", "title": "Theme"},
    {"title": "no path here"}
  ]
})";

// Each row must hold a TreeItem, since the pointer is used without a check.
QStringList titles(const SettingsModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.data(model.index(row), SettingsModel::ObjectRole).value<TreeItem *>()->title());
    return result;
}

class PluginRegistryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }

    void SetUp() override
    {
        // Set before any registry is built, so that titles are looked up in German.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        session.dconf({"reset", "-f", "/apps/vinta-settings/"});
    }

    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The registry must exist before this is called: the model is given a plain pointer to it.
    std::unique_ptr<SettingsModel> listModel(const QStringList &path, int depth)
    {
        auto model = std::make_unique<SettingsModel>(registry.get(), nullptr);
        model->setPath(path);
        model->setDepth(depth);
        return model;
    }

    SettingsSession &session = SettingsSession::get();
    RegistryFolders folders;
    std::unique_ptr<PluginRegistry> registry;
};

TEST_F(PluginRegistryTest, ListsEntriesOfTheLoadableFilesInEntryOrderWithTranslatedTitles)
{
    folders.writeEntries("network.json", Network);
    // Not listed below: the lower-case prefix keeps the file out, while Fake-capital.json with a
    // capital letter is loaded.
    folders.writeEntries("fake-sound.json", R"({"entries": [{"path": "system_settings/fake"}]})");
    // Not listed either, because the extension is compared with its case.
    folders.writeEntries("upper.JSON", R"({"entries": [{"path": "system_settings/upper"}]})");
    folders.writeEntries("Fake-capital.json",
                         R"({"entries": [{"path": "system_settings/capital", "title": "Capital"}]})");
    folders.writeEntries("broken.json", "{");
    folders.writeEntries("array.json", "[]");
    // Created before the registry, since the warnings come while the files are read.
    MessageLog log;
    registry = folders.registry();

    auto model = listModel({"system_settings"}, 1);
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    const QStringList listed = titles(*model);
    // The four are display, network, Capital and look; theme lies one level deeper.
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed.mid(0, 2), (QStringList{"Anzeige", "Netzwerk"}));
    // Equal orders have no defined order among themselves.
    EXPECT_EQ(QSet<QString>(listed.begin() + 2, listed.end()), (QSet<QString>{"Capital", "!!look"}));
    // The category of a row is the title of its parent, and depth counts from the model's top.
    EXPECT_EQ(model->data(model->index(0), SettingsModel::CategoryRole), "Settings");
    EXPECT_EQ(model->data(model->index(0), SettingsModel::DepthRole), 1);
    EXPECT_EQ(log.count("Mandatory field \"path\" missing in entry on file"), 1);
    EXPECT_EQ(log.count("Can't parse JSON file or file is empty:"), 1);
    EXPECT_EQ(log.count("Registration file is in wrong format"), 1);
    EXPECT_EQ(registry->getItem({"system_settings", "network"})->data().value("from_file"), "network.json");
}

TEST_F(PluginRegistryTest, AnswersObjectsByRowAndPathBelowItsTop)
{
    folders.writeEntries("network.json", Network);
    registry = folders.registry();
    auto model = listModel({"system_settings"}, 2);
    // Only items exactly two levels down are rows, and theme is the only one. An item supplied
    // without an entry gets its name after two exclamation marks as title.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0), SettingsModel::CategoryRole), "!!look");
    EXPECT_EQ(model->objectAt(1), nullptr);
    EXPECT_EQ(model->objectAt(-1), nullptr);
    EXPECT_NE(model->objectForPath("look/theme"), nullptr);
    // Lookup by path ignores the depth: network is one level down and not a row of this model, yet
    // it is found.
    EXPECT_NE(model->objectForPath("network"), nullptr);
    // Paths are relative to the top and must have no empty part, so leading, trailing and doubled
    // slashes fail, as does the empty path.
    for (const char *path : {"", "/network", "network/", "look//theme"})
        EXPECT_EQ(model->objectForPath(path), nullptr) << path;

    // Rows start at depth 1; zero and negative depths list nothing.
    EXPECT_EQ(listModel({"system_settings"}, 0)->rowCount(), 0);
    EXPECT_EQ(listModel({"system_settings"}, -1)->rowCount(), 0);
    MessageLog log;
    EXPECT_EQ(listModel({"nowhere"}, 1)->objectForPath("x"), nullptr);
    EXPECT_EQ(log.count("Cannot resolve object for a path without valid tree"), 1);
}

TEST_F(PluginRegistryTest, SettingAnEqualPropertyDoesNotUpdate)
{
    folders.writeEntries("network.json", Network);
    registry = folders.registry();
    auto model = listModel({"system_settings"}, 1);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->setPath({"system_settings"});
    model->setDepth(1);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(PluginRegistryTest, FollowsFilesAddedAndRemovedInTheEntriesFolder)
{
    registry = folders.registry();
    auto model = listModel({"system_settings"}, 1);
    EXPECT_EQ(model->rowCount(), 0);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy counts(model.get(), &SettingsModel::countChanged);

    folders.writeEntries("network.json", Network);
    ASSERT_TRUE(spinUntil([&] { return resets.count() > 0; }));
    // One added file gives one reset, however many entries it holds.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->rowCount(), 3);

    QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);
    resets.clear();
    counts.clear();
    folders.removeEntries("network.json");
    ASSERT_TRUE(spinUntil([&] { return resets.count() > 0; }));
    // The rows first leave one by one and the reset follows, so countChanged comes four times:
    // three for the rows and one for the reset.
    EXPECT_EQ(removals.count(), 3);
    EXPECT_EQ(counts.count(), 4);
    EXPECT_EQ(model->rowCount(), 0);
    // The top item goes as well once no file names it and no children are left.
    EXPECT_EQ(registry->getItem({"system_settings"}), nullptr);
}

TEST_F(PluginRegistryTest, RemovingTheLastWriterOfASharedPathKeepsItemsWithChildrenOfOtherFiles)
{
    folders.writeEntries("a.json", R"({"entries": [{"path": "s", "title": "A"}]})");
    folders.writeEntries("b.json", R"({"entries": [{"path": "s", "title": "B"}, {"path": "s/child"}]})");
    registry = folders.registry();
    // Both files write s, and the title from b.json is the one that stands.
    EXPECT_EQ(registry->getItem({"s"})->title(), "B");
    QSignalSpy changes(registry.get(), &PluginRegistry::contentChanged);
    folders.removeEntries("a.json");
    ASSERT_TRUE(spinUntil([&] { return changes.count() > 0; }));
    // The item must outlive a.json, because b.json still names it and s/child hangs below it.
    ASSERT_NE(registry->getItem({"s"}), nullptr);
    EXPECT_EQ(registry->getItem({"s"})->title(), "B");
}

TEST_F(PluginRegistryTest, MaskedSettingsHideEntriesUntilReset)
{
    folders.writeEntries("network.json", Network);
    registry = folders.registry();
    auto model = listModel({"system_settings"}, 1);
    QSignalSpy changes(registry.get(), &PluginRegistry::contentChanged);

    // Masks one leaf and one item with children, to show the two outcomes: theme disappears, while
    // system_settings loses only its own data.
    session.dconf(
        {"write", "/apps/vinta-settings/maskedSettings", "['system_settings/look/theme', 'system_settings']"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() > 0; }));
    EXPECT_EQ(registry->getItem({"system_settings", "look", "theme"}), nullptr);
    // The children of a masked entry stay, under an implicit item.
    ASSERT_NE(registry->getItem({"system_settings"}), nullptr);
    EXPECT_EQ(registry->getItem({"system_settings"})->title(), "!!system_settings");
    // Display and network remain. The item for look had no entry of its own and left together with
    // theme.
    EXPECT_EQ(model->rowCount(), 2);

    changes.clear();
    // Resetting the key brings back the masked entries and the real title without reading a new
    // file.
    session.dconf({"reset", "/apps/vinta-settings/maskedSettings"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() > 0; }));
    EXPECT_NE(registry->getItem({"system_settings", "look", "theme"}), nullptr);
    EXPECT_EQ(registry->getItem({"system_settings"})->title(), "Settings");
}

TEST_F(PluginRegistryTest, BlacklistedPathsStayMaskedOnlyUntilTheFirstChange)
{
    folders.writeEntries("network.json", Network);
    // The number and the empty string are not paths and must not disturb the first element.
    folders.writeBlacklist(R"(["system_settings/network", 3, ""])");
    session.dconf({"write", "/apps/vinta-settings/maskedSettings", "['system_settings/network']"});
    registry = folders.registry();
    EXPECT_EQ(registry->getItem({"system_settings", "network"}), nullptr);

    QSignalSpy changes(registry.get(), &PluginRegistry::contentChanged);
    // The new list still names network, and the extra path only makes the value differ so that a
    // change is signalled. From this first change on, a path that is also on the blacklist is no
    // longer masked.
    session.dconf({"write", "/apps/vinta-settings/maskedSettings", "['system_settings/network', 'other']"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() > 0; }));
    EXPECT_NE(registry->getItem({"system_settings", "network"}), nullptr);
}

TEST_F(PluginRegistryTest, HonoursRequiredAndDisabledGroups)
{
    const group *own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    // Copied at once, because getgrgid returns storage that a later group lookup may overwrite.
    const std::string name = own->gr_name;
    // The process's own group makes the first condition hold and the last file's exclusion apply;
    // the group in the middle file does not exist, so its entries stay out.
    folders.writeEntries("required.json", R"({"required_group": ")" + name + R"(", "entries": [{"path": "r"}]})");
    folders.writeEntries("missing.json", R"({"required_group": "no-such-group-here", "entries": [{"path": "m"}]})");
    folders.writeEntries("disabled.json", R"({"disabled_group": ")" + name + R"(", "entries": [{"path": "d"}]})");
    registry = folders.registry();
    EXPECT_NE(registry->getItem({"r"}), nullptr);
    EXPECT_EQ(registry->getItem({"m"}), nullptr);
    EXPECT_EQ(registry->getItem({"d"}), nullptr);
}

} // namespace
