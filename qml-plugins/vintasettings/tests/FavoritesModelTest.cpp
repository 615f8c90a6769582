/*
 * Checks how FavoritesModel turns the stored favorites list and the registry's tree into rows, and
 * how edits and outside writes travel between the two. The fixture resets the settings and builds
 * a registry from Entries and a blacklist; a test then stores a list, creates the model with a
 * filter and compares the paths of its rows. Writes to the settings arrive asynchronously, so most
 * checks on them spin until the expected text or signal is there.
 */
#include "FavoritesModel.h"
#include "PluginRegistry.h"
#include "SettingsSession.h"
#include "TreeItem.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <support/qt/SpinUntil.h>

namespace {

using SettingsTests::MessageLog;
using SettingsTests::RegistryFolders;
using SettingsTests::SettingsSession;

// One entry for each case the filters tell apart: a plain node, a bool, pages, an integer, an
// action with its remote call and an action without one.
const std::string Entries = R"({"entries": [
  {"path": "s"},
  {"path": "s/wifi", "type": "bool", "order": 1},
  {"path": "s/about", "type": "page", "order": 2},
  {"path": "s/hidden", "type": "page", "order": 3, "params": {"allow_favorite": false}},
  {"path": "s/volume", "type": "integer"},
  {"path": "s/flash", "type": "action", "order": 4,
   "params": {"remote-service": "org.example.Flash", "remote-path": "/", "remote-interface": "org.example.Flash",
              "remote-method": "toggle"}},
  {"path": "s/blocked", "type": "action", "order": 5}
]})";

const std::string FavoritesKey = "/apps/vinta-settings/favorites";
const std::string ModifiedKey = "/apps/vinta-settings/favoritesModified";

class FavoritesModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }

    void SetUp() override
    {
        session.dconf({"reset", "-f", "/apps/vinta-settings/"});
        folders.writeEntries("entries.json", Entries);
        folders.writeBlacklist(R"(["s/blocked", "s/about"])");
        registry = folders.registry();
    }

    // The filter is set before completion. With complete false the caller gets a model that has no
    // rows yet and must call componentComplete() itself.
    std::unique_ptr<FavoritesModel> model(const QStringList &filter, bool complete = true)
    {
        auto favorites = std::make_unique<FavoritesModel>(registry.get(), folders.blacklistFile(), nullptr);
        favorites->setFilter(filter);
        if (complete)
            favorites->componentComplete();
        return favorites;
    }

    // The list is given in GVariant text form, and stored() returns the same form with the newline
    // that the command prints.
    void store(const std::string &list) { session.dconf({"write", FavoritesKey, list}); }
    std::string stored() const { return session.dconf({"read", FavoritesKey}); }

    static QStringList rows(const FavoritesModel &favorites)
    {
        QStringList result;
        for (int row = 0; row < favorites.rowCount(); ++row)
            result.append(favorites.get(row).value("path").toString());
        return result;
    }

    SettingsSession &session = SettingsSession::get();
    RegistryFolders folders;
    std::unique_ptr<PluginRegistry> registry;
};

TEST_F(FavoritesModelTest, ShowsStoredFavoritesThatQualifyInStoredOrder)
{
    // Of these five, s/volume is an integer, which neither filter accepts, and s/missing is not in
    // the tree. The spelling s//wifi/ still finds s/wifi, and s/about is shown although it is on
    // the blacklist.
    store("['s/flash', 's//wifi/', 's/volume', 's/missing', 's/about']");
    auto favorites = model({"grid_favorites", "action"});
    QAbstractItemModelTester tester(favorites.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(rows(*favorites), (QStringList{"s/flash", "s/wifi", "s/about"}));
    // The row for s/wifi was stored with extra slashes and does not report itself as a favorite;
    // s/flash, stored in its plain form, does.
    EXPECT_FALSE(favorites->data(favorites->index(1), FavoritesModel::FavoriteRole).toBool());
    EXPECT_TRUE(favorites->data(favorites->index(0), FavoritesModel::FavoriteRole).toBool());
    EXPECT_FALSE(favorites->data(favorites->index(0), FavoritesModel::RemoteActionRole).toString().isEmpty());
    EXPECT_EQ(favorites->data(favorites->index(1), FavoritesModel::RemoteActionRole), QString());
    EXPECT_EQ(favorites->data(favorites->index(0), Qt::DisplayRole), 0);
    EXPECT_EQ(favorites->indexOf("s/about"), 2);

    // An empty filter accepts nothing, whatever is stored.
    EXPECT_EQ(model({})->rowCount(), 0);
}

TEST_F(FavoritesModelTest, QualifiesEntriesByFilterAndBlacklist)
{
    // Both pages, s/about on the blacklist and s/hidden with allow_favorite false, pass
    // grid_favorites but not grid_favorites_page. The action s/blocked passes no filter here.
    const struct {
        QStringList filter;
        QStringList potential;
    } cases[] = {
        {{"grid_favorites"}, {"s", "s/wifi", "s/about", "s/hidden"}},
        {{"grid_favorites_page"}, {}},
        {{"list_favorites"}, {"s/volume"}},
        {{"action"}, {"s/flash"}},
    };
    for (const auto &c : cases) {
        auto favorites = model(c.filter);
        // Nothing is stored in this test: with this switch on, the rows are the entries that could
        // become favorites.
        favorites->setShowPotential(true);
        QStringList listed = rows(*favorites);
        // Both sides are sorted because only membership is checked here, not order.
        listed.sort();
        QStringList expected = c.potential;
        expected.sort();
        EXPECT_EQ(listed, expected) << c.filter.join(',').toStdString();
    }
}

TEST_F(FavoritesModelTest, RejectsAnUnknownFilterAsAWhole)
{
    auto favorites = model({"action"});
    QSignalSpy changed(favorites.get(), &FavoritesModel::filterChanged);
    MessageLog log;
    // The first name is valid, but the second makes the whole list fail: the old filter stays, no
    // signal is sent and one warning is logged.
    favorites->setFilter({"grid_favorites", "tiles"});
    EXPECT_EQ(favorites->filter(), QStringList{"action"});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(log.count("Unknown favorites filter type:"), 1);
}

TEST_F(FavoritesModelTest, MoveAndRemoveRewriteTheStoredListAndMarkItUserModified)
{
    store("['s/wifi', 's/about', 's/flash']");
    auto favorites = model({"grid_favorites", "action"});
    favorites->setUserModifiedKey(QString::fromStdString(ModifiedKey));
    QAbstractItemModelTester tester(favorites.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_FALSE(favorites->userModified());

    // The second index is the place the row ends up in: wifi, about, flash becomes about, flash,
    // wifi.
    favorites->move(0, 2);
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/flash", "s/wifi"}));
    // The rows change at once, but the write reaches the settings service later, so the stored
    // text is polled.
    ASSERT_TRUE(spinUntil([&] { return stored() == "['s/about', 's/flash', 's/wifi']\n"; })) << stored();
    EXPECT_TRUE(favorites->userModified());
    EXPECT_TRUE(spinUntil([&] {
        return session.dconf({"read", ModifiedKey}) == "true\n";
    })) << session.dconf({"read", ModifiedKey});

    // Equal indexes, and indexes outside the rows, change nothing.
    favorites->move(1, 1);
    // With three rows the last valid index is 2, so 3 is already outside.
    favorites->move(0, 3);
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/flash", "s/wifi"}));

    favorites->removeFavorite("s/flash");
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/wifi"}));
    ASSERT_TRUE(spinUntil([&] { return stored() == "['s/about', 's/wifi']\n"; })) << stored();
    // The path exists in the tree but is not in the list, so the stored text stays as it was.
    favorites->removeFavorite("s/volume");
    EXPECT_EQ(stored(), "['s/about', 's/wifi']\n");
}

TEST_F(FavoritesModelTest, OutsideWritesResetUntilUserModifiedThenMerge)
{
    store("['s/wifi', 's/about']");
    auto favorites = model({"grid_favorites"});
    favorites->setUserModifiedKey(QString::fromStdString(ModifiedKey));
    QSignalSpy resets(favorites.get(), &QAbstractItemModel::modelReset);

    // The same two entries in another order. While the user has changed nothing, an outside list
    // simply replaces the rows with a reset.
    store("['s/about', 's/wifi']");
    ASSERT_TRUE(spinUntil([&] { return resets.count() == 1; }));
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/wifi"}));

    session.dconf({"write", ModifiedKey, "true"});
    // The flag must have arrived before the next store, or that write could still be handled as a
    // reset.
    ASSERT_TRUE(spinUntil([&] { return favorites->userModified(); }));
    QSignalSpy inserts(favorites.get(), &QAbstractItemModel::rowsInserted);
    // Now the rows keep their own order, about before wifi, and only the new entry s is inserted
    // at the end. The count of resets stays at 1.
    store("['s/wifi', 's/about', 's']");
    ASSERT_TRUE(spinUntil([&] { return inserts.count() == 1; }));
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/wifi", "s"}));
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(FavoritesModelTest, BeforeCompletionWorksOnTheStoredListAndRowsFollowOnCompletion)
{
    store("['s/wifi']");
    auto favorites = model({"grid_favorites"}, false);
    EXPECT_TRUE(favorites->isFavorite("s/wifi"));
    favorites->addFavorite("s/about");
    // Adding does not look for duplicates: the list goes from wifi to wifi, about, about, and the
    // removal below leaves about twice.
    favorites->addFavorite("s/about");
    favorites->removeFavorite("s/wifi");
    EXPECT_EQ(favorites->rowCount(), 0);
    favorites->componentComplete();
    EXPECT_EQ(rows(*favorites), (QStringList{"s/about", "s/about"}));
    // One call removes both copies. An empty string array is printed with its type, hence the @as.
    favorites->removeFavorite("s/about");
    EXPECT_TRUE(spinUntil([&] { return stored() == "@as []\n"; })) << stored();
}

TEST_F(FavoritesModelTest, ARootThatLeavesTheTreeEmptiesTheModelUntilItComesBack)
{
    // Stored paths are relative to the model's root: below s this means s/wifi, the path the row
    // reports.
    store("['wifi']");
    auto favorites = model({"grid_favorites"});
    favorites->setPath({"s"});
    favorites->setShowPotential(true);
    // Below s the filter accepts wifi, about and hidden. The root itself is not a candidate.
    ASSERT_EQ(favorites->rowCount(), 3);
    QSignalSpy changes(registry.get(), &PluginRegistry::contentChanged);

    // The file holds the whole tree, so removing it takes the root away too. The model keeps its
    // path and fills again when the root returns.
    folders.removeEntries("entries.json");
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(favorites->rowCount(), 0);
    folders.writeEntries("entries.json", Entries);
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 2; }));
    EXPECT_EQ(favorites->rowCount(), 3);
    favorites->setShowPotential(false);
    EXPECT_EQ(rows(*favorites), QStringList{"s/wifi"});
}

TEST_F(FavoritesModelTest, TriggeringANonActionOnlyWarns)
{
    store("['s/wifi']");
    auto favorites = model({"grid_favorites"});
    MessageLog log;
    favorites->triggerAction(0);
    // Only row 0 exists, and it is a bool. The first call warns about the type, this one about the
    // index.
    favorites->triggerAction(5);
    EXPECT_EQ(log.count("is not an action"), 1);
    EXPECT_EQ(log.count("invalid index"), 1);
}

} // namespace
