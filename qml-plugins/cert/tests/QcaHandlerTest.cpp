/*
 * Checks how QcaHandler answers QCA's requests for a key store id, an entry name or a password.
 * The first tests call decide() directly with made-up request numbers and look at the returned
 * Answer and the logged warnings. The AskerThreadTest cases run the handler inside QcaAskerThread
 * and let a real QCA::PasswordAsker wait on another thread. Throughout, a stored value serves one
 * request, and a request that cannot be answered clears whatever is still stored.
 */
#include "CertTestSupport.h"
#include "QcaAskerThread.h"
#include "QcaExtensions.h"

#include "support/qt/SpinUntil.h"

#include <future>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

using Answer = QcaHandler::Answer;

// All three values are stored for each case, so an answer taken from the wrong one would show. The
// second request of the same type finds its value used up and gets None with the matching warning.
TEST(QcaHandler, AnswersEachKindOfRequestFromItsStoredValueOnce)
{
    struct Case {
        int type;
        Answer::Kind kind;
        QString warning;
    };
    const std::vector<Case> cases{
        {QcaExtensions::KeyStoreIdEvent, Answer::KeyStoreId, "KeyStore Id is empty!"},
        {QcaExtensions::EntryNameEvent, Answer::EntryName, "Object Id is empty!"},
        {QcaExtensions::PasswordEvent, Answer::Password, "Password is null!"},
    };
    for (const Case &request : cases) {
        QcaHandler handler;
        handler.setKeyStoreId("USER");
        handler.setEntryName("user.pem");
        handler.setPassword(QCA::SecureArray("1234"));
        const Answer first = handler.decide(1, false, QCA::Event::KeyStore, request.type);
        EXPECT_EQ(first.kind, request.kind) << request.type;
        EXPECT_EQ(first.text, request.kind == Answer::KeyStoreId  ? "USER"
                              : request.kind == Answer::EntryName ? "user.pem"
                                                                  : "");
        EXPECT_EQ(first.password, request.kind == Answer::Password ? QCA::SecureArray("1234") : QCA::SecureArray());

        MessageLog log;
        // This request comes from the Data source, which the handler accepts like KeyStore: the
        // warning is about the missing value, not about the source.
        EXPECT_EQ(handler.decide(2, false, QCA::Event::Data, request.type).kind, Answer::None) << request.type;
        EXPECT_TRUE(log.contains(request.warning)) << request.type;
    }
}

TEST(QcaHandler, LeavesOddEventsUnansweredAndForgetsItsValues)
{
    struct Case {
        bool isNull;
        int source;
        int type;
        QString warning;
    };
    // Each row breaks one condition: no event at all, a source that is neither KeyStore (0) nor
    // Data (1), and a type the handler has no answer for.
    const std::vector<Case> cases{
        {true, 0, 0, "Event is null"},
        {false, 2, QcaExtensions::PasswordEvent, "Unexpected Source for Event!"},
        {false, QCA::Event::KeyStore, QcaExtensions::TokenEvent, "Unexpected event type"},
    };
    for (const Case &event : cases) {
        QcaHandler handler;
        handler.setKeyStoreId("USER");
        handler.setPassword(QCA::SecureArray("1234"));
        MessageLog log;
        EXPECT_EQ(handler.decide(1, event.isNull, event.source, event.type).kind, Answer::None);
        EXPECT_TRUE(log.contains(event.warning)) << event.warning.toStdString();
        // This request is well formed and would be answered with "1234" if the odd event before it
        // had left the password stored.
        EXPECT_EQ(handler.decide(2, false, QCA::Event::KeyStore, QcaExtensions::PasswordEvent).kind, Answer::None)
            << "cleared after " << event.warning.toStdString();
    }
}

TEST(QcaHandler, KeyStoreIdRequestWithoutIdIsNotAnswered)
{
    QcaHandler handler;
    handler.setEntryName("user.pem");
    MessageLog log;
    EXPECT_EQ(handler.decide(1, false, QCA::Event::KeyStore, QcaExtensions::KeyStoreIdEvent).kind, Answer::None);
    EXPECT_TRUE(log.contains("KeyStore Id is empty!"));
    // The entry name was set and never asked for, so None here shows that the failed id request
    // dropped it too.
    EXPECT_EQ(handler.decide(2, false, QCA::Event::KeyStore, QcaExtensions::EntryNameEvent).kind, Answer::None)
        << "every stored value was cleared";
}

// The handler in its thread answers the library's password requests of another thread.
class AskerThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        thread.start();
        // Logged once the handler takes the library's events.
        ASSERT_TRUE(spinUntil([this] { return log.contains("QcaAskerThread is running"); }));
    }
    void TearDown() override
    {
        // The thread must have finished before the fixture's members are destroyed; destroying a
        // running QThread aborts the program.
        thread.quit();
        thread.wait();
    }

    // Asks for a PIN as a provider does and waits for the answer; empty when rejected.
    static std::future<QByteArray> ask()
    {
        // waitForResponse() blocks its thread until an answer or a rejection comes, so the asker
        // gets a thread of its own while the test goes on spinning.
        return std::async(std::launch::async, [] {
            QCA::PasswordAsker asker;
            asker.ask(QCA::Event::StylePIN, QCA::KeyStoreInfo(QCA::KeyStore::SmartCard, "USER", "USER"),
                      QCA::KeyStoreEntry(), nullptr);
            asker.waitForResponse();
            return asker.accepted() ? asker.password().toByteArray() : QByteArray();
        });
    }

    static bool done(const std::future<QByteArray> &answer)
    {
        // A zero timeout only polls, which lets spinUntil call this repeatedly without blocking.
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Declared before the thread and therefore destroyed after it, so the log outlives whatever
    // the thread still writes.
    MessageLog log;
    QcaAskerThread thread;
};

TEST_F(AskerThreadTest, AnswersOnePasswordRequestWithOneStoredPassword)
{
    thread.handler()->setPassword(QCA::SecureArray("1234"));
    std::future<QByteArray> first = ask();
    ASSERT_TRUE(spinUntil([&] { return done(first); }));
    EXPECT_EQ(first.get(), "1234");

    std::future<QByteArray> second = ask();
    // The warning tells that the handler has seen the second request; only then does it mean
    // something that the asker is still waiting.
    ASSERT_TRUE(spinUntil([&] { return log.contains("Password is null!"); }));
    EXPECT_FALSE(done(second));
    // The first call releases the waiting asker, the second has no request left to reject and must
    // not spoil the next one.
    thread.handler()->reject();
    thread.handler()->reject();
    ASSERT_TRUE(spinUntil([&] { return done(second); }));
    EXPECT_TRUE(second.get().isEmpty());

    thread.handler()->setPassword(QCA::SecureArray("5678"));
    std::future<QByteArray> third = ask();
    ASSERT_TRUE(spinUntil([&] { return done(third); }));
    EXPECT_EQ(third.get(), "5678") << "the second reject touched nothing";
}

} // namespace
