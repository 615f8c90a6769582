/*
 * Exercises the AttributionModel QML type from outside, through its properties, role names and
 * signals. Each test writes JSON files to a test folder, points path at it and compares whole role
 * columns straight away, so loading has to finish within the property write.
 */
#include "SysPrefsFixtures.h"

#include <QAbstractListModel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::Folder;
using SysPrefsTests::roleColumn;

class AttributionModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        object = SysPrefsTests::createQml(*engine, "import com.vinta.settings.system 1.0\nAttributionModel {}");
        model = qobject_cast<QAbstractListModel *>(object.get());
        ASSERT_NE(model, nullptr);
    }
    void setPath(const QUrl &url) { model->setProperty("path", url); }

    Folder folder;
    // Declared before object, so the engine is destroyed after the object it created.
    std::unique_ptr<QQmlEngine> engine = SysPrefsTests::qmlEngine();
    std::unique_ptr<QObject> object;
    QAbstractListModel *model = nullptr;
};

TEST_F(AttributionModelTest, ReadsTheFolderInCharacterCodeOrder)
{
    folder.write("credits/a.json",
                 R"({"name": "alpha", "author": "Ann", "license": "MIT", "from": "https://a.example"})");
    // Character codes put "B" (66) before "a" (97). In this array the number 42 gives no row, {}
    // gives one with empty texts, and an author that is a number reads as empty.
    folder.write("credits/B.JSON", R"([{"name": "beta"}, 42, {"name": "gamma", "author": 7}, {}])");
    // Broken JSON, another suffix and a hidden name add no rows, which leaves three from B.JSON
    // and one from a.json.
    folder.write("credits/c.json", "{ not json");
    folder.write("credits/d.txt", R"({"name": "ignored"})");
    folder.write("credits/.e.json", R"({"name": "hidden"})");
    setPath(folder.url("credits"));
    EXPECT_EQ(roleColumn(*model, "name"), (QStringList{"beta", "gamma", "", "alpha"}));
    EXPECT_EQ(roleColumn(*model, "author"), (QStringList{"", "", "", "Ann"}));
    EXPECT_EQ(roleColumn(*model, "license").last(), "MIT");
    EXPECT_EQ(roleColumn(*model, "from").last(), "https://a.example");
    EXPECT_EQ(model->property("count").toInt(), 4);
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    // With four rows, row 4 is the first one out of range.
    EXPECT_FALSE(model->data(model->index(4, 0), model->roleNames().key("name")).isValid());

    setPath(folder.url("credits/a.json"));
    EXPECT_EQ(roleColumn(*model, "name"), QStringList{"alpha"});
    folder.makeDirectory("empty");
    setPath(folder.url("empty"));
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(AttributionModelTest, KeepsItsListForMissingOrRemotePaths)
{
    folder.write("credits/a.json", R"({"name": "alpha"})");
    setPath(folder.url("credits"));
    QSignalSpy pathChanged(model, SIGNAL(pathChanged()));
    QSignalSpy countChanged(model, SIGNAL(countChanged()));

    // A remote URL is refused outright: the property keeps the former folder and no signal is
    // sent.
    setPath(QUrl("https://example.org/credits"));
    EXPECT_EQ(pathChanged.count(), 0);
    EXPECT_EQ(countChanged.count(), 0);
    EXPECT_EQ(model->property("path").toUrl(), folder.url("credits"));

    // A missing local path does become the new path, yet the rows stay. Setting it a second time
    // changes nothing and sends no further signal.
    setPath(folder.url("missing"));
    EXPECT_EQ(pathChanged.count(), 1);
    EXPECT_EQ(countChanged.count(), 1);
    EXPECT_EQ(roleColumn(*model, "name"), QStringList{"alpha"});
    setPath(folder.url("missing"));
    EXPECT_EQ(countChanged.count(), 1);
}

} // namespace
