/*
 * Checks the order in which prompts are shown and what becomes of those who wait on them when a
 * prompt is finished, canceled or cleared, or its owner leaves. The fixture has two client
 * connections, one manager and a front end that queues each prompt as it is made. A test makes a
 * prompt with inform, sends wait or cancel without blocking, flushes the connection so that the
 * call has arrived, and then acts on the manager directly. Whether a prompt is gone is judged by
 * its object path.
 */
#include "AskWindowWorld.h"
#include "Prompt.h"

#include <QDBusVariant>
#include <gtest/gtest.h>
#include <support/qt/SpinUntil.h>

namespace {

const QString Service = QStringLiteral("com.vinta.askwindow");
const QString ManagerPath = QStringLiteral("/com/vinta/askwindow");
const QString PromptInterface = QStringLiteral("com.vinta.askwindow.Prompt");

class QueueTest : public testing::Test {
protected:
    static void SetUpTestSuite() { AskWindowWorld::session(); }

    /// Asks for an information window from the connection and gives the prompt's path.
    QString inform(const QDBusConnection &connection, const QString &title)
    {
        // The path is worked out from the id the front end recorded last, so the call has to be
        // answered first: id 7 gives a path ending in prompt7.
        QDBusPendingCall made = AskWindowWorld::call(connection, ManagerPath, Service, QStringLiteral("showInfoWindow"),
                                                     {title, QString(), QString()});
        // Only the non-fatal checks can be used here, as the fatal ones return without a value.
        EXPECT_TRUE(AskWindowWorld::answered(made));
        EXPECT_FALSE(made.isError()) << made.error().message().toStdString();
        return QStringLiteral("/com/vinta/askwindow/queue/prompt%1").arg(frontEnd.ids.last());
    }

    // Returns at once; the test decides when to wait for the answer.
    QDBusPendingCall promptCall(const QDBusConnection &connection, const QString &path, const char *method)
    {
        return AskWindowWorld::call(connection, path, PromptInterface, QString::fromLatin1(method));
    }

    // Joins name and message so that one comparison covers both.
    static QString errorOf(QDBusPendingCall &call)
    {
        return call.error().name() + QLatin1Char(' ') + call.error().message();
    }

    QDBusConnection owner = AskWindowWorld::client(QStringLiteral("owner"));
    QDBusConnection other = AskWindowWorld::client(QStringLiteral("other"));
    // The idle time of 60000 ms outlasts the tests, and a finished prompt is kept 300 ms for its
    // owner. The manager is declared before the front end, which holds a reference to it and must
    // be destroyed first.
    AskWindowManager manager{60000, 300};
    FrontEnd frontEnd{manager};

    ~QueueTest() override
    {
        // Qt keeps connections by name beyond the life of the members above, so they would
        // otherwise stay on the bus after the test.
        QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    }
};

TEST_F(QueueTest, PromptsCountOnAndOnlyANewHeadIsShown)
{
    const QString first = inform(owner, QStringLiteral("one"));
    const QString second = inform(owner, QStringLiteral("two"));
    EXPECT_EQ(frontEnd.ids.at(1), frontEnd.ids.at(0) + 1);
    EXPECT_TRUE(AskWindowWorld::pathExists(first));
    ASSERT_EQ(frontEnd.shown.size(), 1) << "the second prompt queues behind the first";
    EXPECT_EQ(frontEnd.shown.at(0).value(QStringLiteral("title")).toString(), QStringLiteral("one"));

    // Finishing the head moves the next prompt up and shows it within the same call, which is why
    // the count is checked without waiting.
    manager.finish({{QStringLiteral("accepted"), true}});
    ASSERT_EQ(frontEnd.shown.size(), 2);
    EXPECT_EQ(frontEnd.shown.at(1).value(QStringLiteral("title")).toString(), QStringLiteral("two"));

    // Queueing a prompt that is queued already changes nothing.
    manager.queue(QVariant::fromValue(frontEnd.ids.at(1)), {});
    EXPECT_EQ(frontEnd.shown.size(), 2);
}

TEST_F(QueueTest, TheOwnerWaitingIsAnsweredAtFinishAndThePromptGoes)
{
    const QString path = inform(owner, QStringLiteral("info"));
    QDBusPendingCall waiting = promptCall(owner, path, "wait");
    // Until the flush returns, the wait might still be on its way, and an unfinished call would
    // prove nothing.
    AskWindowWorld::flush(owner);
    EXPECT_FALSE(waiting.isFinished());
    manager.finish({{QStringLiteral("accepted"), false}});
    ASSERT_TRUE(AskWindowWorld::answered(waiting));
    QDBusPendingReply<QDBusVariant> reply = waiting;
    ASSERT_FALSE(reply.isError()) << errorOf(waiting).toStdString();
    EXPECT_EQ(reply.value().variant(), QVariant(true)) << "information prompts answer true whatever the choice";
    // The path may disappear a little after the answer goes out, so it is polled for.
    EXPECT_TRUE(spinUntil([&] { return !AskWindowWorld::pathExists(path); }));
    EXPECT_GE(frontEnd.hidden, 1) << "done hides the window";
}

TEST_F(QueueTest, AFinishedPromptIsKeptForItsOwnerAfterAnotherWaited)
{
    const QString path = inform(owner, QStringLiteral("info"));
    // This connection did not make the prompt. Its wait is let through because the test's process
    // belongs to root, the other case that the service accepts.
    QDBusPendingCall byOther = promptCall(other, path, "wait");
    AskWindowWorld::flush(other);
    manager.finish({});
    ASSERT_TRUE(AskWindowWorld::answered(byOther));
    EXPECT_FALSE(byOther.isError());
    ASSERT_TRUE(AskWindowWorld::pathExists(path)) << "kept for the owner";

    // The prompt is finished already, so this wait is answered from the kept result. It has to
    // arrive within the 300 ms.
    QDBusPendingCall late = promptCall(owner, path, "wait");
    ASSERT_TRUE(AskWindowWorld::answered(late));
    EXPECT_FALSE(late.isError()) << errorOf(late).toStdString();
    EXPECT_TRUE(spinUntil([&] { return !AskWindowWorld::pathExists(path); }));

    // Without the owner's wait the keeping time ends it.
    const QString unclaimed = inform(owner, QStringLiteral("again"));
    QDBusPendingCall once = promptCall(other, unclaimed, "wait");
    AskWindowWorld::flush(other);
    manager.finish({});
    ASSERT_TRUE(AskWindowWorld::answered(once));
    // Nobody calls again, so only the end of the 300 ms can remove the path.
    EXPECT_TRUE(spinUntil([&] { return !AskWindowWorld::pathExists(unclaimed); }));
}

// Canceling succeeds for the owner and for the other connection alike; the waiter's error text is
// what tells them apart.
TEST_F(QueueTest, CancelTellsWaitersWhoCanceled)
{
    struct Case {
        const char *name;
        bool byOwner;
        QString text;
    };
    for (const Case &c :
         {Case{"owner", true, AskWindow::CanceledByOwnerText}, Case{"other", false, AskWindow::CanceledByOtherText}}) {
        SCOPED_TRACE(c.name);
        const QString path = inform(owner, QStringLiteral("info"));
        QDBusPendingCall waiting = promptCall(owner, path, "wait");
        // The bus keeps order only among the calls of one connection. When the other connection
        // cancels, nothing but this flush makes sure that the owner's wait comes first.
        AskWindowWorld::flush(owner);
        QDBusPendingCall canceling = promptCall(c.byOwner ? owner : other, path, "cancel");
        ASSERT_TRUE(AskWindowWorld::answered(canceling));
        EXPECT_FALSE(canceling.isError());
        ASSERT_TRUE(AskWindowWorld::answered(waiting));
        EXPECT_EQ(errorOf(waiting).toStdString(), (AskWindow::CanceledError + QLatin1Char(' ') + c.text).toStdString());
        EXPECT_TRUE(spinUntil([&] { return !AskWindowWorld::pathExists(path); }));
    }
}

TEST_F(QueueTest, CancelingAPromptBehindTheHeadClosesWithoutShowingAnew)
{
    inform(owner, QStringLiteral("head"));
    const QString behind = inform(owner, QStringLiteral("behind"));
    // Only the difference counts, since the window may have been hidden before this point.
    const int hiddenBefore = frontEnd.hidden;
    QDBusPendingCall canceling = promptCall(owner, behind, "cancel");
    ASSERT_TRUE(AskWindowWorld::answered(canceling));
    // Closing the prompt behind hides the window once more, but the head stays the head and is not
    // shown a second time.
    EXPECT_EQ(frontEnd.hidden, hiddenBefore + 1);
    EXPECT_EQ(frontEnd.shown.size(), 1);
}

TEST_F(QueueTest, AnOwnerLeavingBeforeFinishLeavesNoKeptPrompt)
{
    QString path;
    QString unique;
    {
        QDBusConnection leaving = AskWindowWorld::client(QStringLiteral("leaving"));
        path = inform(leaving, QStringLiteral("info"));
        // The unique name must be read while the connection is open; it is what the bus is asked
        // about afterwards.
        unique = leaving.baseService();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("leaving"));
    // The question goes out on the service's own connection, so its answer and the news of the
    // departure arrive there in order.
    ASSERT_TRUE(spinUntil([&] { return !AskWindow::bus().interface()->isServiceRegistered(unique).value(); }));
    // The bus told the service's connection of the departure before it answered the question above.
    QCoreApplication::processEvents();
    manager.finish({});
    // Checked at once and not polled for: with its owner gone the prompt must vanish at the
    // finish, not when the 300 ms are over.
    EXPECT_FALSE(AskWindowWorld::pathExists(path)) << "not kept for 300 ms";
}

// Three kinds of prompt meet the clearing here: the head, which is declined, the queued ones
// behind it, which are canceled, and one not queued yet, whose creation call fails.
TEST_F(QueueTest, ClearDeclinesTheHeadAndCancelsEveryOtherWaiter)
{
    AskWindowManager &service = manager;
    // Permission prompts answer their creation call once queued, and a declined head with the error.
    QList<QDBusPendingCall> made;
    // The front end queues these in the order they are made, so the first is the head and waits[0]
    // belongs to it.
    for (int i = 0; i < 3; ++i)
        made.append(
            AskWindowWorld::call(owner, ManagerPath, Service, QStringLiteral("newPermissionPrompt"),
                                 {QStringLiteral("/nonexistent.desktop"), QVariant::fromValue(PermissionClassMap{})}));
    QList<QDBusPendingCall> waits;
    for (QDBusPendingCall &call : made) {
        ASSERT_TRUE(AskWindowWorld::answered(call));
        QDBusPendingReply<QDBusObjectPath> path = call;
        ASSERT_FALSE(path.isError()) << errorOf(call).toStdString();
        waits.append(promptCall(owner, path.value().path(), "wait"));
    }
    // A fourth prompt the front end has not queued yet holds its creation call.
    FrontEnd holding(service, false);
    // From here on the fixture's front end hears nothing from the manager. Left connected, it
    // would queue the fourth prompt and so answer the call that has to stay held.
    QObject::disconnect(&service, nullptr, &frontEnd, nullptr);
    QDBusPendingCall held = AskWindowWorld::call(owner, ManagerPath, Service, QStringLiteral("newPermissionPrompt"),
                                                 {QStringLiteral("x"), QVariant::fromValue(PermissionClassMap{})});
    // Seeing the id proves that the fourth prompt exists before the queue is cleared.
    ASSERT_TRUE(spinUntil([&] { return holding.ids.size() == 1; }));
    AskWindowWorld::flush(owner);

    QDBusPendingCall clearing = AskWindowWorld::call(owner, ManagerPath, Service, QStringLiteral("clearPromptsQueue"));
    ASSERT_TRUE(AskWindowWorld::answered(clearing));
    for (QDBusPendingCall &call : waits)
        ASSERT_TRUE(AskWindowWorld::answered(call));
    // The waiters behind the head are told that another canceled, even though the clearing call
    // came from the owner's connection.
    const QString canceled = AskWindow::CanceledError + QLatin1Char(' ') + AskWindow::CanceledByOtherText;
    EXPECT_EQ(errorOf(waits[0]).toStdString(),
              (AskWindow::DeclinedError + QLatin1Char(' ') + AskWindow::DeclinedText).toStdString());
    EXPECT_EQ(errorOf(waits[1]), canceled) << "a dropped prompt does not leave its waiters hanging";
    EXPECT_EQ(errorOf(waits[2]), canceled);
    ASSERT_TRUE(AskWindowWorld::answered(held));
    // The fourth prompt never had a path to return, so its creation call ends with the internal
    // error, as it does for a discarded prompt.
    EXPECT_EQ(errorOf(held).toStdString(),
              QDBusError::errorString(QDBusError::InternalError).toStdString() + " Internal error occured");
}

} // namespace
