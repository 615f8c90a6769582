#include "UserdataConf.h"
#include "SysPrefsFixtures.h"
#include "support/StandIn.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::roleColumn;

// The wiper service is the stand-in on a private session bus.
class UserdataConfTest : public testing::Test {
protected:
    void start(const std::string &config)
    {
        wiper = std::make_unique<TestSupport::StandIn>("userdata-wiper-standin", bus.address(),
                                                       UserdataConf::ServiceName, config);
    }

    std::vector<std::string> members() const
    {
        std::vector<std::string> names;
        for (const auto &record : wiper->records())
            names.emplace_back(record.at("member").as_string());
        return names;
    }

    SysPrefsTests::ServiceBus bus{"wiper-session"};
    std::unique_ptr<TestSupport::StandIn> wiper;
    UserdataConf model{bus.connection(), nullptr};
    // Declared after the model it watches, so it goes first. In fatal mode an inconsistent model
    // change ends the test program.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(UserdataConfTest, ListsTheSettingsInCodeUnitOrder)
{
    start(R"({"configuration": {"a": 1, "b": 2, "B": 3, "Interval": 4}})");
    EXPECT_EQ(model.rowCount(), 0);
    model.load();
    EXPECT_EQ(roleColumn(model, "key"), QStringList({"B", "Interval", "a", "b"}));
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"3", "4", "1", "2"}));
    // Values are given and taken only under the model's own roles, so the display role is refused
    // both ways.
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.setData(model.index(0), 9, Qt::DisplayRole));
}

TEST_F(UserdataConfTest, SendsOnlyAChangedValueAndShowsWhatTheServiceHolds)
{
    start(R"({"configuration": {"days": 7}})");
    model.load();
    const QModelIndex days = model.index(0);
    // An unchanged value is accepted without a call, as the records below show.
    EXPECT_TRUE(model.setData(days, 7, UserdataConf::ValueRole));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_TRUE(model.setData(days, 3, UserdataConf::ValueRole));
    // The new value shows at once, before the service has answered.
    EXPECT_EQ(model.data(days, UserdataConf::ValueRole).toInt(), 3);
    ASSERT_TRUE(reset.wait(30000));
    // The reset makes the earlier index invalid, so a new one is fetched.
    EXPECT_EQ(model.data(model.index(0), UserdataConf::ValueRole).toInt(), 3);
    const auto records = wiper->records();
    // The first read is load(), the update carries the 3, and the last read is the one that resets
    // the model.
    EXPECT_EQ(members(), (std::vector<std::string>{"GetConfiguration", "UpdateConfiguration", "GetConfiguration"}));
    EXPECT_EQ(records.at(1).at("args"), (boost::json::array{"days", 3}));
}

TEST_F(UserdataConfTest, ARejectedUpdateShowsTheNewValueThenTheServicesOwn)
{
    start(R"({"configuration": {"days": 7},
              "methods": {"UpdateConfiguration": {"error": {"name": "org.example.Error.Refused"}}}})");
    model.load();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    EXPECT_TRUE(model.setData(model.index(0), 30, UserdataConf::ValueRole));
    EXPECT_EQ(model.data(model.index(0), UserdataConf::ValueRole).toInt(), 30);
    ASSERT_TRUE(reset.wait(30000));
    EXPECT_EQ(model.data(model.index(0), UserdataConf::ValueRole).toInt(), 7);
}

TEST_F(UserdataConfTest, ManagesTheDstFilter)
{
    start(R"({"filters": [".dst", ".jpg"]})");
    // One filter is returned, not the list: .dst out of both, .jpg once .dst is removed, and still
    // .jpg after .dst is added again.
    EXPECT_EQ(model.loadFilters(), QStringLiteral(".dst"));
    QSignalSpy changed(&model, &UserdataConf::filtersChanged);
    model.removeFilter();
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(model.loadFilters(), QStringLiteral(".jpg"));
    model.addFilter();
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(model.loadFilters(), QStringLiteral(".jpg"));
    const auto records = wiper->records();
    // Each GetFilters here belongs to a loadFilters() call above; adding and removing do not read
    // the list themselves.
    EXPECT_EQ(members(),
              (std::vector<std::string>{"GetFilters", "RemoveFilter", "GetFilters", "AddFilter", "GetFilters"}));
    // Neither method takes an argument, and both send the fixed .dst.
    EXPECT_EQ(records.at(1).at("args"), (boost::json::array{".dst"}));
    EXPECT_EQ(records.at(3).at("args"), (boost::json::array{".dst"}));
}

TEST_F(UserdataConfTest, WithoutTheServiceShowsNothingAndStillAnswersFilterRequests)
{
    model.load();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.loadFilters(), QString());
    QSignalSpy changed(&model, &UserdataConf::filtersChanged);
    model.addFilter();
    // The signal comes even when the call fails, so a caller that waits for it is not left
    // hanging.
    EXPECT_TRUE(changed.wait(30000));
}

} // namespace
