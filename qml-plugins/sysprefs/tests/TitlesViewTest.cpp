/*
 * Checks TitlesView, which collects one role's values from the matching rows of a list model and
 * joins them into a text in the default locale. The fixture makes the view and a ListModel in QML,
 * sets the view's properties by name and reads the result back at once. Two tests use the C++
 * class directly, to reach a model that is destroyed and a null object on a role path.
 */
#include "TitlesView.h"
#include "Core/tests/MessageLog.h"
#include "SysPrefsFixtures.h"

#include <QAbstractListModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <gtest/gtest.h>

namespace {

// Settings entries as a page holds them: a key, a title, a switch and the section object of each
// entry. ListModel numbers its roles from 0 in the order it first meets them: "key" is role 0.
const QByteArray EntriesDocument = R"(import QtQuick 2.15
import com.vinta.settings.system 1.0
QtObject {
    property QtObject network: QtObject { property string title: "Connectivity" }
    property QtObject device: QtObject { property string title: "Device" }
    property ListModel entries: ListModel {}
    property QtObject view: TitlesView {}
    Component.onCompleted: {
        entries.append({key: "wifi", title: "Wi-Fi", enabled: true, section: network})
        entries.append({key: "bluetooth", title: "Bluetooth", enabled: false, section: network})
        entries.append({key: "display", title: "Display", enabled: true, section: device})
        entries.append({key: "sounds", title: "Sounds", enabled: true})
    }
    function removeFirst() { entries.remove(0) }
})";

// The view made by the module, driven through its properties as a page drives it.
class TitlesViewTest : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use the pointers
    // without checking them.
    void SetUp() override
    {
        page = SysPrefsTests::createQml(*engine, EntriesDocument);
        ASSERT_TRUE(page);
        entries = page->property("entries").value<QObject *>();
        view = page->property("view").value<QObject *>();
        ASSERT_TRUE(entries && view);
    }
    // The default locale belongs to the whole process and would otherwise carry over into later
    // tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    void set(const char *property, const QVariant &value) { view->setProperty(property, value); }
    void setModel(QObject *model) { set("model", QVariant::fromValue(model)); }
    QStringList values() const { return view->property("values").toStringList(); }
    // Changes one cell through ListModel's own setProperty(row, role, value), so the view learns
    // of it from the model's signals alone.
    void setEntry(int row, const QString &role, const QVariant &value)
    {
        QMetaObject::invokeMethod(entries, "setProperty", Q_ARG(int, row), Q_ARG(QString, role),
                                  Q_ARG(QVariant, value));
    }

    // Declared before the page, so the page is destroyed while its engine still exists.
    std::unique_ptr<QQmlEngine> engine = SysPrefsTests::qmlEngine();
    std::unique_ptr<QObject> page;
    // Borrowed from the page, as is the view: both go when the page is reset.
    QObject *entries = nullptr;
    QObject *view = nullptr;
};

TEST_F(TitlesViewTest, CollectsTheRoleOfTheMatchingRows)
{
    // British English puts no comma before the last "and", which the joined texts below rely on.
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    setModel(entries);
    // Without a role there is nothing to collect, even though the model has four rows.
    EXPECT_EQ(values(), QStringList());
    EXPECT_EQ(view->property("value").toString(), "");

    set("role", "title");
    EXPECT_EQ(values(), (QStringList{"Wi-Fi", "Bluetooth", "Display", "Sounds"}));
    set("matchRole", "unknown");
    // A role name the model does not know filters nothing out.
    EXPECT_EQ(values().size(), 4);
    set("match", true);
    set("matchRole", "key");
    EXPECT_EQ(values().size(), 4) << "role 0 counts as no filter";

    set("matchRole", "enabled");
    // Bluetooth is the one entry appended with enabled false, so it alone drops out.
    EXPECT_EQ(values(), (QStringList{"Wi-Fi", "Display", "Sounds"}));
    EXPECT_EQ(view->property("value").toString(), "Wi-Fi, Display and Sounds");

    set("matchRole", "title");
    set("match", QStringList{"Bluetooth", "Sounds"});
    // With a list as match, a row is picked when its value equals one of the items.
    EXPECT_EQ(values(), (QStringList{"Bluetooth", "Sounds"}));
    set("match", QVariantList{"Display", 7});
    // The number 7 equals no title and is simply passed over.
    EXPECT_EQ(values(), QStringList{"Display"});
    QString joined;
    QMetaObject::invokeMethod(view, "joined", Q_RETURN_ARG(QString, joined),
                              Q_ARG(QStringList, QStringList({"a", "b"})));
    EXPECT_EQ(joined, "a and b");
}

TEST_F(TitlesViewTest, FollowsRolePathsIntoObjects)
{
    setModel(entries);
    set("role", "section.title");
    // Sounds was appended without a section. It still gives an empty text, so the values stay in
    // step with the picked rows.
    EXPECT_EQ(values(), (QStringList{"Connectivity", "Connectivity", "Device", ""}));
    set("matchRole", "section.title");
    set("match", "Device");
    set("role", ".title.");
    // Empty parts of a path are ignored, so ".title." reads as "title"; the match on the section
    // leaves Display alone.
    EXPECT_EQ(values(), QStringList{"Display"});
    set("role", "..");
    EXPECT_EQ(values().size(), 1) << "a role without a name reads the display role";
}

TEST_F(TitlesViewTest, FollowsModelChangesAndNotifiesOnlyNewValues)
{
    set("role", "title");
    set("matchRole", "enabled");
    set("match", true);
    // The view is known here only as a QObject, so the signal has to be named by text.
    QSignalSpy valueChanged(view, SIGNAL(valueChanged()));
    setModel(entries);
    // Role and match were set before the model, so the first values arrive as one change.
    EXPECT_EQ(valueChanged.count(), 1);

    setEntry(1, "title", "Bluetooth LE");
    // Bluetooth is still switched off here, so its new title does not alter the joined text.
    EXPECT_EQ(valueChanged.count(), 1) << "a row that is not picked changed";
    setEntry(1, "enabled", true);
    EXPECT_EQ(values(), (QStringList{"Wi-Fi", "Bluetooth LE", "Display", "Sounds"}));
    QMetaObject::invokeMethod(page.get(), "removeFirst");
    EXPECT_EQ(values(), (QStringList{"Bluetooth LE", "Display", "Sounds"}));
    QMetaObject::invokeMethod(entries, "clear");
    EXPECT_EQ(values(), QStringList());
    // One each for setting the model, switching Bluetooth on, removing Wi-Fi and clearing the
    // list; the new title of the unpicked row added none.
    EXPECT_EQ(valueChanged.count(), 4);
}

TEST_F(TitlesViewTest, RefusesModelsThatAreNotListModels)
{
    set("role", "title");
    setModel(entries);
    // Attached after the accepted model is set, so a count of 0 means that neither refused model
    // was taken.
    QSignalSpy modelChanged(view, SIGNAL(modelChanged()));
    // A proxy is an item model but no QAbstractListModel, and the page is no model at all; each is
    // refused with one logged line.
    QSortFilterProxyModel proxy;
    MessageLog log;
    setModel(&proxy);
    setModel(page.get());
    EXPECT_EQ(log.lines().filter("Unsupported model type").size(), 2);
    // A refusal keeps the model that was set before instead of clearing it.
    EXPECT_EQ(view->property("model").value<QObject *>(), entries);
    EXPECT_EQ(modelChanged.count(), 0);
    EXPECT_EQ(values().size(), 4);
}

TEST_F(TitlesViewTest, ADestroyedModelCountsAsNone)
{
    // A view of the test's own, because the fixture's view goes together with the page.
    TitlesView own;
    own.setRole("title");
    own.setModel(entries);
    EXPECT_EQ(own.values().size(), 4);
    // Destroys the list while the view still has it as its model.
    page.reset();
    EXPECT_EQ(own.model(), nullptr);
    // Setting a role makes the view collect again, which must not reach for the destroyed list.
    own.setRole("section.title");
    EXPECT_EQ(own.values(), QStringList());
}

// Rows whose section is an object, no object, or a value that is not an object.
class SectionsModel : public QAbstractListModel {
public:
    explicit SectionsModel(QObject *section)
        : m_section(section)
    {
    }
    int rowCount(const QModelIndex & = QModelIndex()) const override { return 3; }
    QVariant data(const QModelIndex &index, int) const override
    {
        switch (index.row()) {
        case 0:
            return QVariant::fromValue(m_section);
        case 1:
            // This variant is valid and holds a null pointer, unlike an empty variant, so the view
            // has to check the pointer before it reads a property.
            return QVariant::fromValue<QObject *>(nullptr);
        default:
            return QStringLiteral("plain");
        }
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "section"}}; }

private:
    // Not owned; the test keeps the section alive longer than the model.
    QObject *m_section;
};

TEST(TitlesViewPathTest, ANullObjectOnThePathReadsAsNothing)
{
    QObject section;
    // QObject declares no title, so this is a dynamic property, found by name at run time.
    section.setProperty("title", "Sounds");
    SectionsModel model(&section);
    TitlesView view;
    view.setModel(&model);
    view.setRole("section.title");
    // The path goes on only through an object: the null one gives an empty text, and the plain
    // text is returned as it is, with "title" left over.
    EXPECT_EQ(view.values(), (QStringList{"Sounds", "", "plain"}));
}

} // namespace
