/*
 * Checks MGConfItem against the dconf command line: values set through the item must read back in
 * GVariant text form, and changes from either side must raise valueChanged for the item's own key
 * only.
 */
#include "SettingsSession.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mlite5/MGConfItem.h>
#include <support/qt/SpinUntil.h>

namespace {

using SettingsTests::SettingsSession;

class MGConfItemTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }
    void SetUp() override { session.dconf({"reset", "-f", "/apps/mgconf-test/"}); }

    SettingsSession &session = SettingsSession::get();
};

TEST_F(MGConfItemTest, WritesValuesInTheirGVariantForm)
{
    const struct {
        QVariant value;
        std::string text;
    } cases[] = {
        {true, "true"},
        {42, "42"},
        {2.5, "2.5"},
        {QStringLiteral("text"), "'text'"},
        {QStringList{"a", "b"}, "['a', 'b']"},
        {qlonglong(-7), "int64 -7"},
    };
    MGConfItem item(QStringLiteral("/apps/mgconf-test/value"));
    EXPECT_FALSE(item.value().isValid());
    // While the key is unset, the argument is returned as the default.
    EXPECT_EQ(item.value(3), 3);
    for (const auto &c : cases) {
        item.set(c.value);
        // The command runs in another process and sees the value only once the write has reached
        // the service.
        item.sync();
        EXPECT_EQ(session.dconf({"read", "/apps/mgconf-test/value"}), c.text + "\n");
        EXPECT_EQ(item.value(), c.value) << c.text;
    }
    item.unset();
    item.sync();
    EXPECT_FALSE(item.value().isValid());
}

TEST_F(MGConfItemTest, SignalsOwnAndOutsideChangesOfItsKeyOnly)
{
    MGConfItem item(QStringLiteral("/apps/mgconf-test/watched"));
    MGConfItem other(QStringLiteral("/apps/mgconf-test/other"));
    QSignalSpy changes(&item, &MGConfItem::valueChanged);

    item.set(QStringList{"own"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 1; }));
    // The outside write must reach the service after this one, or it is overwritten.
    item.sync();
    session.dconf({"write", "/apps/mgconf-test/watched", "['outside']"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 2; }));
    EXPECT_EQ(item.value(), QStringList{"outside"});

    other.set(true);
    other.sync();
    // This resets both keys, but only the watched one may signal. Had the write to the other key
    // counted as the third change, the value would still be valid below.
    session.dconf({"reset", "-f", "/apps/mgconf-test/"});
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 3; }));
    EXPECT_FALSE(item.value().isValid());
}

} // namespace
