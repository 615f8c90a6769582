#include "tests/DialogWorld.h"

#include <QFile>
#include <QQmlProperty>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using DialogTest::builtinPage;
using DialogTest::DialogFixture;
using DialogTest::methodPage;
using DialogTest::read;

// The result code shows up as the main part's resultCode, so a 4 there proves that the step
// arrived even when its pages are missing.
const QVariantMap PeltoStep{{"factor-name", "pelto"},   {"pre-page", "PeltoPrePage"}, {"auth-page", "MethodPagePelto"},
                            {"info-page", "PeltoInfo"}, {"cancel-enabled", true},     {"result-code", 4}};

using PageLoading = DialogFixture;

TEST_F(PageLoading, MissingPagesFallBackToTheBuiltInOnesUntilTheyAreInstalled)
{
    auto dialog = registeredDialog();
    ASSERT_TRUE(dialog);
    QObject *pre = part(dialog.get(), "prePart");
    QObject *main = part(dialog.get(), "mainPart");
    QSignalSpy nextMethod(dialog.get(), SIGNAL(nextMethod()));

    // None of the named files exists yet, so each part falls back separately: AuthFailed for the
    // main part and DefaultPrePage for the pre part.
    sendSteps(dialog.get(), {PeltoStep});
    EXPECT_EQ(pageOf(main), builtinPage("AuthFailed"));
    EXPECT_EQ(pageOf(pre), builtinPage("DefaultPrePage"));
    // The fallback info object still carries the user's uid, but only the main part gets it. The
    // pointer is kept to show later that the installed info page brings a different object.
    auto *messages = read(main, "info").value<QObject *>();
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->property("uid").toInt(), 1000);
    EXPECT_EQ(read(pre, "info").value<QObject *>(), nullptr);
    EXPECT_EQ(read(main, "resultCode").toInt(), 4);
    // The step's info page had to be replaced: the screen is told to move on to another method.
    EXPECT_EQ(nextMethod.size(), 1);

    for (const char *page : {"MethodPagePelto.qml", "PeltoPrePage.qml", "PeltoInfo.qml"})
        installPage("pelto", page);
    // The same step now finds its files, so an earlier miss must not be remembered. nextMethod
    // stays at one because nothing had to be replaced this time.
    sendSteps(dialog.get(), {PeltoStep});
    EXPECT_EQ(pageOf(main), methodPage("pelto", "MethodPagePelto"));
    EXPECT_EQ(pageOf(pre), methodPage("pelto", "PeltoPrePage"));
    EXPECT_NE(read(main, "info").value<QObject *>(), messages);
    EXPECT_EQ(nextMethod.size(), 1);

    // Pages once made stay in use, even when their files go.
    ASSERT_TRUE(QFile::remove(methodPage("pelto", "MethodPagePelto")));
    // The step for "other" moves the main part off the page, so the last step must fetch it again
    // with its file gone. Comparing component pointers shows reuse; a newly made component could
    // have the same path.
    auto *component = read(main, "factor").value<QObject *>();
    sendSteps(dialog.get(), {QVariantMap{{"factor-name", "other"}}});
    sendSteps(dialog.get(), {PeltoStep});
    EXPECT_EQ(read(main, "factor").value<QObject *>(), component);
}

TEST_F(PageLoading, AnEmptyStepShowsTheFailurePageWithTheDefaultInfo)
{
    auto dialog = registeredDialog();
    ASSERT_TRUE(dialog);
    QObject *main = part(dialog.get(), "mainPart");
    // A full step comes first, so that the zeros and the empty map below are resets, such as
    // resultCode going from 4 to 0. One empty map is still a step, unlike an empty list.
    sendSteps(dialog.get(), {PeltoStep});
    sendSteps(dialog.get(), {QVariantMap()});
    EXPECT_EQ(pageOf(main), builtinPage("AuthFailed"));
    EXPECT_EQ(read(main, "info").value<QObject *>()->property("uid").toInt(), 1000);
    EXPECT_EQ(read(main, "state").toInt(), 0);
    EXPECT_EQ(read(main, "resultCode").toInt(), 0);
    EXPECT_TRUE(read(main, "params").toMap().isEmpty());
}

TEST_F(PageLoading, EqualStepsChangeTheParametersOnceAndUpdateEachTime)
{
    auto dialog = registeredDialog();
    ASSERT_TRUE(dialog);
    QObject *main = part(dialog.get(), "mainPart");
    // The spies must exist before the first step, because its signals count too. The equal second
    // step adds only an updated(), the signal that sendSteps waits for on the pre part.
    QSignalSpy params(main, SIGNAL(paramsChanged()));
    QSignalSpy updated(main, SIGNAL(updated()));
    QSignalSpy factor(main, SIGNAL(factorChanged()));
    sendSteps(dialog.get(), {PeltoStep});
    sendSteps(dialog.get(), {PeltoStep});
    EXPECT_EQ(params.size(), 1);
    EXPECT_EQ(updated.size(), 2);
    EXPECT_EQ(factor.size(), 1);
}

TEST_F(PageLoading, PartMadeInQmlStaysEmpty)
{
    // No dialog feeds this part, so its properties must be readable with nothing behind them.
    auto part = create(*engine, "import ru.zyl.wicketclient 1.0\nAuthUiPart {}");
    ASSERT_TRUE(part);
    EXPECT_EQ(read(part.get(), "factor").value<QObject *>(), nullptr);
    EXPECT_EQ(read(part.get(), "info").value<QObject *>(), nullptr);
    EXPECT_EQ(read(part.get(), "state").toInt(), 0);
    EXPECT_TRUE(read(part.get(), "params").toMap().isEmpty());
}

} // namespace
