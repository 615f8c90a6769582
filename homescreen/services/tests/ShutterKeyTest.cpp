#include "RuntimeBuses.h"
#include "ShutterKeyHandler.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

/// Counts the key events that reach it.
class KeyReceiver : public QObject {
public:
    int keys = 0;
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            ++keys;
        return QObject::event(event);
    }
};

class ShutterKeyTest : public RuntimeBusTest {
protected:
    void startPolicy(const std::string &config)
    {
        ohm = std::make_unique<TestSupport::StandIn>("ohm-standin", systemAddress(), "org.freedesktop.ohm", config);
    }

    /// The handler once the policy has granted it the button: from then on it takes the key.
    std::unique_ptr<ShutterKeyHandler> grantedHandler()
    {
        auto handler = std::make_unique<ShutterKeyHandler>();
        EXPECT_TRUE(spinUntil([&] { return !send(QEvent::KeyRelease); }));
        return handler;
    }

    bool send(QEvent::Type type, int key = Qt::Key_Camera)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        // sendEvent delivers synchronously, so by the return line the receiver has either counted
        // the event or been kept from seeing it. True means the key passed, false that it was
        // taken.
        const int before = receiver.keys;
        QCoreApplication::sendEvent(&receiver, &event);
        return receiver.keys > before;
    }

    // Finds the timer through the QObject tree, so it relies on the handler being the timer's
    // parent.
    static QTimer *holdTimer(ShutterKeyHandler &handler) { return handler.findChild<QTimer *>(); }

    std::unique_ptr<TestSupport::StandIn> ohm;
    KeyReceiver receiver;
};

TEST_F(ShutterKeyTest, GrantedKeyIsTakenAndAHoldOf700MsSignalsOnce)
{
    startPolicy("{}");
    auto handler = grantedHandler();
    EXPECT_EQ(ohm->records().at(0).at("args").as_array().at(1).as_array().at(0), "SnapButton");
    QSignalSpy held(handler.get(), &ShutterKeyHandler::pressAndHold);
    QTimer *timer = holdTimer(*handler);
    // The grant covers the camera key; another key must still get through.
    EXPECT_TRUE(send(QEvent::KeyPress, Qt::Key_A));

    // Disabled: taken all the same, nothing starts.
    EXPECT_FALSE(send(QEvent::KeyPress));
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(send(QEvent::KeyRelease));
    handler->setEnabled(true);

    // Released early, or disabled while held: the hold is over.
    EXPECT_FALSE(send(QEvent::KeyPress));
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(send(QEvent::KeyRelease));
    EXPECT_FALSE(timer->isActive());
    send(QEvent::KeyPress);
    handler->setEnabled(false);
    EXPECT_FALSE(timer->isActive());
    handler->setEnabled(true);

    send(QEvent::KeyPress);
    // The spy has been listening since before the two cancelled holds, so a signal from either
    // would have been counted here too.
    ASSERT_TRUE(spinUntil([&] { return held.size() == 1; }));
    EXPECT_FALSE(timer->isActive());
    send(QEvent::KeyRelease);
}

TEST_F(ShutterKeyTest, KeyPassesUntilTheButtonIsGrantedAndAfterItIsTakenBack)
{
    startPolicy("{}");
    auto handler = std::make_unique<ShutterKeyHandler>();
    handler->setEnabled(true);
    // The policy's answer cannot have arrived: the loop has not run.
    EXPECT_TRUE(send(QEvent::KeyPress));
    // Probes with a release because the handler is enabled: a press that was taken would start the
    // hold timer.
    ASSERT_TRUE(spinUntil([&] { return !send(QEvent::KeyRelease); }));

    // Starts a hold so that the button is taken back in the middle of it; the timer must then stop
    // without a release having been taken.
    ASSERT_FALSE(send(QEvent::KeyPress));
    QDBusMessage revoke = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ohm"), QStringLiteral("/ru/talvoros/PrivacyViolation"),
        QStringLiteral("ru.zyl.Talvor.StandIn.OhmControl"), QStringLiteral("revoke"));
    QDBusConnection::systemBus().call(revoke << QStringLiteral("event"));
    ASSERT_TRUE(spinUntil([&] { return send(QEvent::KeyRelease); }));
    EXPECT_FALSE(holdTimer(*handler)->isActive());
    EXPECT_TRUE(send(QEvent::KeyPress));
}

} // namespace
