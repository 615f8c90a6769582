/*
 * Checks the authentication method at two levels: as a Qt plugin loaded from its built library,
 * and as a plain MethodPelto object whose options live in the shared BaseHandler store. The
 * fixture empties that store and the call recorder before a test, so that the attempt counter, the
 * lock request and the input request can be read back from them. The cases call the method
 * directly and look at its return values, its stored options and the service calls it made; they
 * launch no client.
 */
#include "methodpelto.h"
#include "settingspelto.h"

#include "tests/PeltoWorld.h"

#include <QJsonObject>
#include <QPluginLoader>

#include <gtest/gtest.h>

namespace {

using namespace PeltoTest;

TEST(PeltoPlugin, LoadsWithItsMetadataAndOptions)
{
    QPluginLoader loader(QStringLiteral(PELTO_PLUGIN));
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "ru.zyl.auth.pelto");
    EXPECT_EQ(meta.value("className").toString(), "MethodPelto");
    const QJsonObject data = meta.value("MetaData").toObject();
    EXPECT_EQ(data.value("Name").toString(), "pelto");
    EXPECT_EQ(data.value("Descr").toString(), "Pelto authentication method");
    EXPECT_EQ(data.value("Version").toString(), "0.0.1");
    EXPECT_EQ(data.value("Priority").toInt(), 50);
    EXPECT_FALSE(data.contains("Type"));
    EXPECT_FALSE(data.contains("Page"));

    auto *method = qobject_cast<WicketPluginInterface *>(loader.instance());
    ASSERT_NE(method, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(method->name(), "pelto");
    EXPECT_EQ(method->types(), 20);
    EXPECT_FALSE(method->canHandleError());
    const AuthUiPages pages = method->pages();
    EXPECT_EQ(QStringList({pages.mainPage, pages.prePage, pages.infoPage}),
              QStringList({"MethodPagePelto", "PreMethodPagePelto", "PeltoInfo"}));
    // Uid 0 holds the options that apply to all users and 1000 a user's own. Each scope has its
    // own defaults and its own validation table, and they share no key.
    EXPECT_EQ(method->defaultOptions(0), (QVariantMap{{"certs", QStringList()}, {"max-attempts", 0}}));
    EXPECT_EQ(method->defaultOptions(1000), (QVariantMap{{"delayed-deletion", false}, {"attempts", 0}}));
    EXPECT_EQ(method->getOptionsValidations(0).scope(),
              (QHash<int, QStringList>{{7, {"certs"}}, {3, {"max-attempts"}}}));
    EXPECT_EQ(method->getOptionsValidations(1000).scope(),
              (QHash<int, QStringList>{{7, {"delayed-deletion", "attempts"}}}));
    EXPECT_EQ(method->getErrorMessage(5), "CannotCommunicateClient");
    EXPECT_EQ(method->getErrorMessage(14), "ErrAuthType");
    EXPECT_EQ(method->getErrorMessage(15), "");
    // Without the client's desktop file the method stays inert.
    EXPECT_FALSE(method->isAvailable(1000));
    // The scopes answer differently: for uid 0 even an unknown key yields an empty list, while for
    // a user a known key yields an invalid variant.
    EXPECT_EQ(method->getOption(0, "anything"), QVariant(QStringList()));
    EXPECT_FALSE(method->getOption(1000, "attempts").isValid());
}

// The method is a member, so it is constructed before SetUp() clears the store: a test body starts
// with an empty store, whatever construction put there.
class PeltoAttempts : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibWicketd::BaseHandler::clearStore();
        LibWicketd::CallRecorder::clear();
    }
    void TearDown() override { LibWicketd::BaseHandler::clearStore(); }

    MethodPelto method;
};

TEST_F(PeltoAttempts, CountsFailuresUpToTheLimitThenLocksTheUser)
{
    // The limit is stored for uid 0, the count for the user. With max 3 and count 1 the new
    // failure makes 2, still below the limit; with count 2 it makes 3, which locks the user and
    // sets the count back to 0. A max of 0 switches counting off, so the stored 2 stays 2.
    const struct {
        int max;
        int count;
        int result;
        int countAfter;
        bool locks;
    } cases[] = {
        {0, 2, SettingsPelto::BadPassword, 2, false},
        {3, 1, SettingsPelto::BadPassword, 2, false},
        {3, 2, SettingsPelto::TooManyAttempts, 0, true},
        // The limit was lowered below the count: the user is locked at once.
        {3, 5, SettingsPelto::TooManyAttempts, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.max << " count " << c.count);
        // The rows share one method, so without this the calls recorded for the third row would
        // still be listed in the fourth.
        LibWicketd::BaseHandler::clearStore();
        LibWicketd::CallRecorder::clear();
        method.setOptionInternal(0, "max-attempts", c.max);
        method.setOptionInternal(1000, "attempts", c.count);
        // With a limit of 0 the answer is 1 although 2 is stored; otherwise it is the stored
        // count.
        EXPECT_EQ(method.getAttempts(1000), c.max == 0 ? 1 : c.count);
        EXPECT_EQ(method.increaseAttempts(1000), c.result);
        EXPECT_EQ(method.getOptionInternal(1000, "attempts").toInt(), c.countAfter);
        EXPECT_EQ(method.getOptionInternal(1000, "delayed-deletion").toBool(), c.locks);
        if (!c.locks) {
            EXPECT_TRUE(LibWicketd::CallRecorder::calls().isEmpty());
            continue;
        }
        // The list must match exactly: the event is logged before the lock, and a further call
        // would fail here.
        EXPECT_EQ(LibWicketd::CallRecorder::names(), QStringList({"logEvent", "lockUser"}));
        EXPECT_EQ(argumentsOf("logEvent"), (QVariantList{"WARN_LEVEL", "devlock-attempts-expired", QString()}));
        const QVariantList lock = argumentsOf("lockUser");
        ASSERT_EQ(lock.size(), 4);
        EXPECT_EQ(lock[0].toUInt(), 1000U);
        EXPECT_TRUE(lock[1].toBool());
        EXPECT_EQ(lock[2].toString(), "pelto-max-attempts");
        EXPECT_EQ(lock[3].toULongLong(), 4294967295ULL);
    }
}

TEST_F(PeltoAttempts, ResetAttemptsStoresZero)
{
    method.setOptionInternal(1000, "attempts", 2);
    method.resetAttempts(1000);
    // Comparing variants tells a stored 0 from a missing key; toInt() would give 0 for both.
    EXPECT_EQ(method.storedOptions(1000).value("attempts"), QVariant(0));
}

TEST_F(PeltoAttempts, AuthDataIsThePasswordElseThePinOfACertificate)
{
    EXPECT_EQ(method.getAuthData({{"password", "pw"}, {"pin", "1234"}}), "pw");
    EXPECT_EQ(method.getAuthData({{"cert", "c"}, {"pin", "1234"}}), "1234");
    EXPECT_EQ(method.getAuthData({{"cert", "c"}}), "");
    EXPECT_EQ(method.getAuthData({}), "");
}

TEST_F(PeltoAttempts, WithoutEncryptedStorageEveryAttemptOnlyAsksForInput)
{
    LibWicketd::CallRecorder::clear();
    // TearDown() does not undo this switch; PeltoFixture::SetUp() turns it on again for its own
    // tests.
    LibLuks::setDeviceActive(false);
    method.authenticate(1000, {{"password", "pw"}});
    method.authenticate(1000, {{"cert", "c"}, {"pin", "1"}});
    EXPECT_EQ(LibWicketd::CallRecorder::names(), QStringList({"inputRequested", "inputRequested"}));
    // Index 1 is the second call, the one made for the certificate.
    EXPECT_EQ(argumentsOf("inputRequested", 1).value(0).toMap(),
              (QVariantMap{{"input-request-type", 0}, {"result-code", 0}}));
}

} // namespace
