/*
 * Checks that UserApplicationsFilterModel, a proxy over a list of applications, shows the rows its
 * filter number selects and signals changes of its count. In these tests filter 0 keeps
 * applications that are allowed or always allowed, 1 keeps the autostarted ones, and -1 and 2 keep
 * none. The source holds four rows whose flags sit under fixed role numbers.
 */
#include "UserApplicationsFilterModel.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

// These must equal the role numbers the proxy reads, since nothing here tells it which ones to
// use.
constexpr int AllowedRole = 264;
constexpr int AlwaysAllowedRole = 265;
constexpr int AutostartedRole = 266;

struct App {
    const char *name;
    bool allowed;
    bool alwaysAllowed;
    bool autostarted;
};

// The caller owns the new item; SetUp hands it to the source model, which deletes its rows.
QStandardItem *item(const App &app)
{
    auto *made = new QStandardItem(QString::fromLatin1(app.name));
    made->setData(app.allowed, AllowedRole);
    made->setData(app.alwaysAllowed, AlwaysAllowedRole);
    made->setData(app.autostarted, AutostartedRole);
    return made;
}

QStringList names(const QAbstractItemModel &model)
{
    QStringList listed;
    for (int row = 0; row < model.rowCount(); ++row)
        listed.append(model.index(row, 0).data().toString());
    return listed;
}

class UserApplicationsFilterModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // "allowed" is also autostarted, so it is expected under both filters.
        for (const App &app : {App{"plain", false, false, false}, App{"allowed", true, false, true},
                               App{"always", false, true, false}, App{"started", false, false, true}})
            source.appendRow(item(app));
    }

    QStandardItemModel source;
};

TEST_F(UserApplicationsFilterModelTest, KeepsTheRowsOfItsFilter)
{
    struct Case {
        int filter;
        QStringList kept;
    };
    for (const Case &c : {Case{0, {"allowed", "always"}}, Case{1, {"allowed", "started"}}, Case{2, {}}, Case{-1, {}}}) {
        UserApplicationsFilterModel proxy;
        // Here the filter is set before the source; the next test takes the other order.
        proxy.setFilter(c.filter);
        proxy.setSourceModel(&source);
        EXPECT_EQ(names(proxy), c.kept) << "filter " << c.filter;
        EXPECT_EQ(proxy.property("count").toInt(), c.kept.size());
    }
}

TEST_F(UserApplicationsFilterModelTest, StartsEmptyAndFollowsFilterAndSourceChanges)
{
    UserApplicationsFilterModel proxy;
    EXPECT_EQ(proxy.filter(), -1);
    EXPECT_EQ(proxy.count(), 0);
    proxy.setSourceModel(&source);
    EXPECT_EQ(proxy.count(), 0);

    QSignalSpy filterChanged(&proxy, &UserApplicationsFilterModel::filterChanged);
    QSignalSpy countChanged(&proxy, &UserApplicationsFilterModel::countChanged);
    proxy.setFilter(0);
    proxy.setFilter(0);
    EXPECT_EQ(filterChanged.count(), 1);
    // A lower bound only, which leaves open whether the two rows arrive in one step or two.
    EXPECT_GE(countChanged.count(), 1);
    EXPECT_EQ(proxy.count(), 2);

    proxy.setFilter(1);
    // Drops what the switch to filter 1 signalled, so the exact counts below cover only the two
    // data changes.
    countChanged.clear();
    // Row 1 is "allowed": it loses its flag and leaves, then row 0, "plain", gains it and enters,
    // with one signal for each.
    source.item(1)->setData(false, AutostartedRole);
    EXPECT_EQ(names(proxy), QStringList{"started"});
    EXPECT_EQ(countChanged.count(), 1);
    source.item(0)->setData(true, AutostartedRole);
    EXPECT_EQ(names(proxy), (QStringList{"plain", "started"}));
    EXPECT_EQ(countChanged.count(), 2);
}

} // namespace
