/*
 * Checks the subscription to the daemon's devicelock signal: a failed one is logged and leaves
 * earlier ones working, and only signals from the owner of the daemon's name get through.
 */
#include "support/qt/SpinUntil.h"
#include "tests/TestHelpers.h"
#include "tests/WicketWorld.h"

#include <wicketd/options>

#include <gtest/gtest.h>

using namespace WicketTest;

namespace {

class DevicelockSubscription : public WicketdFixture {};

} // namespace

TEST_F(DevicelockSubscription, FailureIsOnlyLoggedAndKeepsTheOtherSubscriptions)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    SignalLog receiver;
    MessageLog log;
    EXPECT_TRUE(
        Wicketd::connectToDevicelockSignal(&receiver, bus, Wicketd::StateChangedSignal, SLOT(onStateChanged(int))));
    // The slot does not exist, so the connection fails; the call must report that by its result
    // and a warning.
    EXPECT_FALSE(
        Wicketd::connectToDevicelockSignal(&receiver, bus, Wicketd::StateChangedSignal, SLOT(noSuchSlot(int))));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Failed to connect to \"StateChanged\"")), 1);

    // The first subscription of the same receiver must still deliver after the failed one.
    control(QStringLiteral("EmitStateChanged"), {3});
    ASSERT_TRUE(spinUntil([&] { return !receiver.seen.isEmpty(); }));
    EXPECT_EQ(receiver.seen, QStringList{QStringLiteral("StateChanged 3")});
}

TEST_F(DevicelockSubscription, ReceivesOnlyTheOwnerOfTheDaemonsName)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    SignalLog receiver;
    ASSERT_TRUE(
        Wicketd::connectToDevicelockSignal(&receiver, bus, Wicketd::StateChangedSignal, SLOT(onStateChanged(int))));
    // Returns only after this process has received the foreign signal, so a receiver that accepted
    // it would already have noted state 1.
    emitForgedStateChanged(1);
    // A different state from the owner tells the two apart: the list must hold 2 alone.
    control(QStringLiteral("EmitStateChanged"), {2});
    ASSERT_TRUE(spinUntil([&] { return !receiver.seen.isEmpty(); }));
    EXPECT_EQ(receiver.seen, QStringList{QStringLiteral("StateChanged 2")});
}
