/*
 * Checks how EventsWidgetsModel merges widget descriptors from a folder with the user's choice in
 * dconf. Tests write JSON descriptors, usually build the model through completed(), then change
 * files or the key and compare role columns. Changes from outside reach the model through the
 * event loop, so they are awaited with spinUntil(), while the first load is checked directly. The
 * dconf key outlives a single test, so each test sets or resets it before it builds a model.
 */
#include "EventsWidgetsModel.h"
#include "Core/tests/MessageLog.h"
#include "SysPrefsFixtures.h"
#include "support/DconfSession.h"
#include "support/qt/SpinUntil.h"

#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mlite5/MGConfItem.h>

namespace {

using SysPrefsTests::Folder;
using SysPrefsTests::roleColumn;

const std::string Key = EventsWidgetsModel::EnabledWidgetsKey;

// The widgets' descriptors lie in a folder of the test, their catalogues in the build tree, and the
// user's choice in the dconf of a private session.
class EventsWidgetsModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { session(); }
    static TestSupport::DconfSession &session() { return SysPrefsTests::dconf(); }

    void SetUp() override { folder.makeDirectory("widgets"); }
    // The default locale belongs to the whole process, so a test that switches to German must not
    // leave it to the next one.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    void describe(const std::string &name, const std::string &json) const { folder.write("widgets/" + name, json); }
    // Takes the model through the two steps that the QML engine performs for a declared component.
    // The rows are there when componentComplete() returns; before that the model stays empty.
    std::unique_ptr<EventsWidgetsModel> completed()
    {
        auto model = std::make_unique<EventsWidgetsModel>(folder.file("widgets"),
                                                          QStringLiteral(SYSPREFS_TEST_TRANSLATIONS), nullptr);
        model->classBegin();
        model->componentComplete();
        return model;
    }
    // The key's value as dconf prints it, in GVariant text form with a line break at the end,
    // which the expected strings therefore include.
    static std::string stored() { return session().dconf({"read", Key}); }

    Folder folder;
};

TEST_F(EventsWidgetsModelTest, FollowsTheDefaultsUntilTheUserChooses)
{
    session().dconf({"reset", Key});
    describe("clock.json", R"({"widgets": [
        {"path": "/clock", "title": "Clock", "order": 5, "default_enabled": true},
        {"path": "/calendar", "title": "Calendar", "order": 1},
        {"path": "/mail", "title": "Mail", "order": 3, "default_enabled": true}]})");
    auto model = completed();
    // The rows follow the order numbers 1, 3 and 5, not the places in the file. The calendar names
    // no default and so starts disabled.
    EXPECT_EQ(roleColumn(*model, "path"), (QStringList{"/calendar", "/mail", "/clock"}));
    EXPECT_EQ(roleColumn(*model, "enabled"), (QStringList{"false", "true", "true"}));

    // The first change turns the defaults into a stored choice: mail and clock were on, clock is
    // taken out, and ['/mail'] is written.
    model->disableWidget("/clock");
    ASSERT_TRUE(spinUntil([&] { return roleColumn(*model, "enabled") == QStringList{"false", "true", "false"}; }));
    EXPECT_TRUE(spinUntil([] { return stored() == "['/mail']\n"; })) << stored();
    model->enableWidget("/calendar");
    ASSERT_TRUE(spinUntil([&] { return roleColumn(*model, "enabled") == QStringList{"true", "true", "false"}; }));
    // A newly enabled path goes to the end of the stored list, although the calendar's row comes
    // before the mail's.
    EXPECT_TRUE(spinUntil([] { return stored() == "['/mail', '/calendar']\n"; })) << stored();

    // An empty array needs its type spelled out in GVariant text. It is a choice of no widgets,
    // unlike the reset below, which removes the choice and brings the defaults back.
    session().dconf({"write", Key, "@as []"});
    EXPECT_TRUE(spinUntil([&] { return roleColumn(*model, "enabled") == QStringList{"false", "false", "false"}; }));
    session().dconf({"reset", Key});
    EXPECT_TRUE(spinUntil([&] { return roleColumn(*model, "enabled") == QStringList{"false", "true", "true"}; }));
}

// The empty choice is stored before the model exists, so this covers the first load: the clock's
// default must not apply. Enabling mail then starts from the empty list and stores that one path
// alone.
TEST_F(EventsWidgetsModelTest, AnEmptyChoiceDisablesEveryWidget)
{
    session().dconf({"write", Key, "@as []"});
    describe("clock.json", R"({"widgets": [{"path": "/clock", "default_enabled": true}, {"path": "/mail"}]})");
    auto model = completed();
    EXPECT_EQ(roleColumn(*model, "enabled"), (QStringList{"false", "false"}));
    model->enableWidget("/mail");
    EXPECT_TRUE(spinUntil([&] { return roleColumn(*model, "enabled") == QStringList{"false", "true"}; }));
    EXPECT_TRUE(spinUntil([] { return stored() == "['/mail']\n"; })) << stored();
}

TEST_F(EventsWidgetsModelTest, PlacesWidgetsByOrderAndSkipsBadEntries)
{
    session().dconf({"reset", Key});
    // Whole order numbers come first, and the two widgets with 3 keep their file order. The widget
    // without a number and the one with 2.5 follow at the end, also in file order.
    describe("widgets.json", R"({"widgets": [
        {"path": "/five", "order": 5}, {"path": "/none"}, {"path": "/one", "order": 1}, 42,
        {"path": "/three", "order": 3}, {"title": "no path"}, {"path": "/three-too", "order": 3},
        {"path": "/half", "order": 2.5}]})");
    describe("array.json", R"([{"widgets": []}])");
    describe("broken.json", R"({"widgets": )");
    describe("notes.txt", R"({"widgets": [{"path": "/text"}]})");
    // The log has to exist before the model loads, since the warnings counted below are written
    // during loading.
    MessageLog log;
    auto model = completed();
    EXPECT_EQ(roleColumn(*model, "path"), (QStringList{"/one", "/three", "/three-too", "/five", "/none", "/half"}));
    const QString descriptor = folder.file("widgets/widgets.json");
    // The two bad entries are the number 42 and the widget without a path; the good ones beside
    // them still load.
    EXPECT_EQ(log.lines().filter("Invalid widget defined in \"" + descriptor + "\"").size(), 2);
    // One message each for the descriptor that is an array and the one that is cut off. The text
    // file is not read as a descriptor, so its widget is missing from the rows.
    EXPECT_EQ(log.lines().filter("Invalid Events Widget").size(), 2);
}

TEST_F(EventsWidgetsModelTest, TranslatesTitlesThroughTheDescriptorsCatalogues)
{
    session().dconf({"reset", Key});
    // The locale is set before the model is built, so that the catalogues are chosen for German.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    describe("weather.json", R"({"translation_catalog": "weather-widgets", "widgets": [
        {"path": "/weather", "title": "Plain weather", "translation_id": "weather-widget-title",
         "description_id": "weather-widget-description", "icon": "image://weather"},
        {"path": "/rain", "title": "Rain", "translation_id": "rain-widget-title", "description_id": "rain-widget-description"}]})");
    auto model = completed();
    // The id of the rain title has no translation here, so the descriptor's plain title is shown.
    EXPECT_EQ(roleColumn(*model, "title"), (QStringList{"Wetter", "Rain"}));
    // A description has no plain text to fall back on: an untranslated id gives an empty string,
    // not the id.
    EXPECT_EQ(roleColumn(*model, "description"), (QStringList{"Forecast for today", ""}));
    EXPECT_EQ(roleColumn(*model, "icon"), (QStringList{"image://weather", ""}));

    describe("weather.json", R"({"translation_catalog": "weather-widgets", "widgets": [
        {"path": "/weather", "title": "Plain weather", "translation_id": "weather-widget-title"}]})");
    // Dropping the rain widget makes the reload visible as a row count of 1, which tells when the
    // new descriptor has been taken in.
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 1; }));
    EXPECT_EQ(qtTrId("weather-widget-title"), "Wetter") << "the descriptor still uses its catalogues";

    std::filesystem::remove(folder / "widgets/weather.json");
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 0; }));
    // qtTrId() returns the id itself when no installed translator knows it, which shows that the
    // catalogues went with their last descriptor.
    EXPECT_EQ(qtTrId("weather-widget-title"), "weather-widget-title");
}

TEST_F(EventsWidgetsModelTest, FollowsDescriptorsAsPackagesComeAndGo)
{
    session().dconf({"reset", Key});
    auto model = completed();
    EXPECT_EQ(model->rowCount(), 0);
    // The spy is in place before the descriptor appears, so it counts the first insertion and
    // would catch a second one.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    describe("clock.json", R"({"widgets": [{"path": "/clock", "title": "Clock", "default_enabled": true}]})");
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 1; }));
    // The path stays the same and the title changes, so the row should be updated in place rather
    // than removed and inserted again.
    describe("clock.json", R"({"widgets": [{"path": "/clock", "title": "Alarm clock", "default_enabled": true}]})");
    EXPECT_TRUE(spinUntil([&] { return roleColumn(*model, "title") == QStringList{"Alarm clock"}; }));
    EXPECT_EQ(inserted.count(), 1) << "an updated widget keeps its row";
    // Even the loss of the watched folder itself must empty the list.
    std::filesystem::remove_all(folder / "widgets");
    EXPECT_TRUE(spinUntil([&] { return model->rowCount() == 0; }));
}

TEST_F(EventsWidgetsModelTest, ReportsAvailabilityChangesOnlyInTheirRole)
{
    session().dconf({"reset", Key});
    // A widget with an available_path is available once that file exists; one without it counts as
    // available from the start.
    describe("clock.json", R"({"widgets": [{"path": "/clock", "available_path": ")" +
                               folder.file("clock-ready").toStdString() + R"("}, {"path": "/mail"}]})");
    auto model = completed();
    EXPECT_EQ(roleColumn(*model, "available"), (QStringList{"false", "true"}));
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // The file lies beside the widgets folder, not in it, and the explicit updateAvailable() call
    // picks it up without waiting.
    folder.write("clock-ready", "");
    model->updateAvailable();
    EXPECT_EQ(roleColumn(*model, "available"), (QStringList{"true", "true"}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    // The signal names a single role, so views need not read the rest of the row again. The mail
    // widget was available before and gets no signal.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{261});
}

TEST_F(EventsWidgetsModelTest, IgnoresChangesUntilCompleted)
{
    session().dconf({"reset", Key});
    // Built without completed(), because the test needs the model held between classBegin() and
    // componentComplete().
    EventsWidgetsModel model(folder.file("widgets"), QStringLiteral(SYSPREFS_TEST_TRANSLATIONS), nullptr);
    model.classBegin();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Other observers of the same folder and key tell when the model has been told as well.
    QFileSystemWatcher watcher({folder.file("widgets")});
    QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
    MGConfItem choice(QString::fromStdString(Key));
    describe("clock.json", R"({"widgets": [{"path": "/clock", "default_enabled": true}]})");
    session().dconf({"write", Key, "['/other']"});
    // Waiting for the model itself would prove nothing, as it is expected to stay still. Once both
    // observers have reported, processEvents() delivers what is still queued before the counts are
    // checked.
    ASSERT_TRUE(spinUntil([&] { return !folderChanged.isEmpty() && choice.value().isValid(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.count() + changed.count(), 0);
    model.componentComplete();
    // The stored choice names another path, so the clock is off despite its default: completion
    // reads both the folder and the key as they are now.
    EXPECT_EQ(roleColumn(model, "enabled"), QStringList{"false"});
}

} // namespace
