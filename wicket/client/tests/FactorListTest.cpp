/*
 * Checks the factor list of AuthSettingsClient against a scripted daemon: which rows it shows, how
 * it announces changes, and which lists a trigger writes back. A test gives the daemon its options
 * first, then creates the client and selects a user, because the rows depend on both. Results are
 * read from two sides: listing() and rowOf() look at the client's model, while saved() looks at
 * the SetUserOption calls the daemon recorded. Enabled flags change only when the daemon's signal
 * arrives, so tests that look at the state after a trigger spin the event loop first.
 */
#include "tests/SettingsFixture.h"
#include "tests/TestHelpers.h"

#include <auth-settings-client.h>

#include <QAbstractItemModelTester>
#include <QTranslator>

using namespace WicketTest;

namespace {

// Reduces the model and the recorded calls to short strings, so that a test can compare a whole
// list, order included, in one expectation.
class FactorListTest : public SettingsFixture {
protected:
    /// The rows' names, with "+" for an enabled factor and "u:" for an unlock factor.
    static QStringList listing(AuthSettingsClient &client)
    {
        QStringList rows;
        FactorListModel *model = client.factors();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            // An enabled unlock factor gives "u:fingerprint+", and a login factor that is switched
            // off gives plain "otp". The daemon's order is not sorted away, so the expectations
            // pin it too.
            rows << QStringLiteral("%1%2%3").arg(
                index.data(FactorListModel::IsUnlockRole).toBool() ? QStringLiteral("u:") : QString(),
                index.data(FactorListModel::NameRole).toString(),
                index.data(FactorListModel::EnabledRole).toBool() ? QStringLiteral("+") : QString());
        }
        return rows;
    }

    // Finds the first row with this name, or -1 if there is none. A row number holds only until
    // the list is rebuilt: with pelto disabled, otp moves from row 3 to row 2 once a user is
    // selected. Look rows up after select(), not before.
    static int rowOf(AuthSettingsClient &client, const QString &name)
    {
        FactorListModel *model = client.factors();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(FactorListModel::NameRole) == name)
                return row;
        }
        return -1;
    }

    /// The lists written since `from`, as "service=a,b" in the order written.
    QStringList saved(size_t from = 0) const
    {
        QStringList lists;
        const auto written = calls("SetUserOption");
        // A `from` at or past the number of recorded calls gives an empty list.
        for (size_t i = from; i < written.size(); ++i) {
            // Argument 2 of the call is the option's key and argument 3 the list of factor names.
            const auto &args = written[i].at("args").as_array();
            QStringList names;
            for (const auto &name : args.at(3).as_array())
                names << QString::fromStdString(std::string(name.as_string()));
            // Sections count from 0, so "worker/service-factors/login" is cut to "login", and with
            // the names password and smartcard the entry reads "login=password,smartcard".
            lists << QString::fromStdString(std::string(args.at(2).as_string())).section(QLatin1Char('/'), 2) +
                         QLatin1Char('=') + names.join(QLatin1Char(','));
        }
        return lists;
    }

    /// Authenticates the client, so that its writes are taken, and selects the user.
    void select(AuthSettingsClient &client)
    {
        // A failed assertion inside authenticate() returns only from that helper, so the user is
        // selected even then, and the test goes on with the failure recorded.
        authenticate(client);
        client.setUid(User);
    }
};

} // namespace

TEST_F(FactorListTest, ListsLoginFactorsThenTheOtherEnabledOnes)
{
    // Smartcard and pelto are both disabled here, but only pelto loses its row once the user is
    // selected.
    startDaemon(config(R"("worker/service-factors/login": ["password"],
                          "worker/service-factors/unlock": ["password", "fingerprint"],
                          "worker/disabled-factors": ["smartcard", "pelto"])"));
    AuthSettingsClient client;
    // In Warning mode the tester logs a broken model rule instead of stopping the program, so the
    // message log has to live through both rebuilds below.
    QAbstractItemModelTester tester(client.factors(), QAbstractItemModelTester::FailureReportingMode::Warning);
    MessageLog log;
    // Before a user is selected no factor is enabled.
    EXPECT_EQ(listing(client).join(' ').toStdString(), "password smartcard pelto otp");

    // The spy is attached before the user is selected, since the count changes during that call.
    QSignalSpy count(client.factors(), &FactorListModel::loginFactorsCountChanged);
    client.setUid(User);
    // A disabled factor is not listed, unless it is the smartcard; an unlock factor only when
    // enabled and not already listed for login.
    EXPECT_EQ(listing(client).join(' ').toStdString(), "password+ smartcard otp u:fingerprint+");
    // Password, smartcard and otp count, whether enabled or not; the fingerprint row is an unlock
    // factor and does not.
    EXPECT_EQ(client.factors()->loginFactorsCount(), 3);
    EXPECT_GE(count.count(), 1);
    EXPECT_TRUE(client.hasFactor(QStringLiteral("smartcard")));
    EXPECT_FALSE(client.hasFactor(QStringLiteral("pelto")));
    // No service offers a factor of this name, so it has neither a row nor a flag.
    EXPECT_FALSE(client.hasFactor(QStringLiteral("face")));
    EXPECT_TRUE(client.hasEnabledFactor(QStringLiteral("fingerprint")));
    EXPECT_TRUE(client.hasChosenFactor(QStringLiteral("password")));
    EXPECT_FALSE(client.hasChosenFactor(QStringLiteral("otp")));

    // A user who may not choose sees only the login factors he has (the listing user 100000
    // excepted, which this process is not).
    ASSERT_NE(::getuid(), 100000u);
    // Of "password+ smartcard otp u:fingerprint+" the two rows that are off must go, and the
    // enabled unlock row stays.
    emitUserOption(User, QStringLiteral("worker/is-user-settable"), false);
    ASSERT_TRUE(spinUntil([&] { return !client.isUserSettable(); }));
    EXPECT_EQ(listing(client).join(' ').toStdString(), "password+ u:fingerprint+");
    // The tester starts its complaints with "FAIL!", so a count of zero means it saw no broken
    // rule while rows came and went.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("FAIL!")), 0);
}

TEST_F(FactorListTest, TheModelKeepsItsContract)
{
    AuthSettingsClient client;
    client.setUid(User);
    FactorListModel *model = client.factors();
    // Here the log starts before the tester, so that the checks the tester makes in its
    // constructor are counted as well.
    MessageLog log;
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("FAIL!")), 0);

    // The roles are written as numbers, so that reordering or inserting one in the enum fails
    // here. The first, 256, is Qt::UserRole.
    const QHash<int, QByteArray> roles{
        {256, "name"}, {257, "title"}, {258, "enabled"}, {259, "disabled"}, {260, "isUnlock"}};
    EXPECT_EQ(model->roleNames(), roles);
    const QModelIndex first = model->index(0);
    EXPECT_EQ(first.data(256), QVariant(QStringLiteral("password")));
    // Without a catalogue the title is its id.
    EXPECT_EQ(first.data(257), QVariant(QStringLiteral("wicketd-factor-password")));
    // 255 and 261 lie just outside the model's roles, 256 to 260. The display role has no value
    // either, so a view must ask for a role by its own number or name.
    for (int role : {int(Qt::DisplayRole), 255, 261})
        EXPECT_FALSE(first.data(role).isValid()) << role;
    // An index one row past the end and an index that was never valid must both give an invalid
    // value rather than read beyond the list.
    EXPECT_FALSE(model->index(model->rowCount(), 0).data(256).isValid());
    EXPECT_FALSE(model->data(QModelIndex(), 256).isValid());

    // An enabled flag alone changes its row's "enabled" role.
    qRegisterMetaType<QVector<int>>();
    // The spy keeps each argument as a QVariant, which is why the type of the role list is
    // registered before it is created.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    emitUserOption(User, QStringLiteral("worker/service-factors/login"),
                   QStringList{QStringLiteral("password"), QStringLiteral("otp")});
    // Password was enabled before and still is, so only otp differs and exactly one change is
    // expected.
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }));
    const int otp = rowOf(client, QStringLiteral("otp"));
    // First and last row of the changed range are the same, so no neighbouring row is announced.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), otp);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), otp);
    // 258 is the enabled role; name, title and the others must not be reported as changed.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{258});
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("FAIL!")), 0);
}

TEST_F(FactorListTest, LoginFactorTriggers)
{
    // `multi` and `login` are pasted into the daemon's JSON as they stand. `allowed` is the answer
    // expected from canTriggerFactor(), and `saved` holds the expected writes in order, empty if
    // the trigger must write nothing.
    struct Case {
        const char *what;
        const char *multi;
        const char *login;
        const char *trigger;
        bool allowed;
        QStringList saved;
    };
    // An accepted trigger writes both lists, login first, even where the unlock list stays the
    // same. In the second case login changes from password to smartcard, and fingerprint, which
    // has a row of its own, drops out of unlock, leaving password. With multi-factor on, both old
    // lists survive and only the triggered name is added or removed.
    for (const Case &c : {
             Case{"the last enabled factor stays", "false", R"(["password"])", "password", false, {}},
             Case{"a second factor replaces the first and unchooses listed rows",
                  "false",
                  R"(["password"])",
                  "smartcard",
                  true,
                  {"login=smartcard", "unlock=password"}},
             Case{"with multi-factor a second factor joins",
                  "true",
                  R"(["password"])",
                  "smartcard",
                  true,
                  {"login=password,smartcard", "unlock=password,fingerprint"}},
             Case{"one of two enabled factors may go",
                  "true",
                  R"(["password", "otp"])",
                  "otp",
                  true,
                  {"login=password", "unlock=password,fingerprint"}},
         }) {
        SCOPED_TRACE(c.what);
        // A disabled factor rebuilds the listing on selection, which then shows the enabled unlock one.
        startDaemon(config(std::string(R"("worker/service-factors/unlock": ["password", "fingerprint"],
                                          "worker/disabled-factors": ["pelto"], "worker/is-multi-factorable": )") +
                           c.multi + R"(, "worker/service-factors/login": )" + c.login));
        AuthSettingsClient client;
        select(client);
        const int row = rowOf(client, QString::fromLatin1(c.trigger));
        // Without this check a missing factor would pass -1 on, and the refusal of that row could
        // be taken for the expected result of the first case.
        ASSERT_GE(row, 0);
        EXPECT_EQ(client.canTriggerFactor(row), c.allowed);
        // Triggered even where it is not allowed, to show that triggerFactor() itself refuses and
        // does not rely on the caller asking canTriggerFactor() first.
        client.triggerFactor(row);
        EXPECT_EQ(saved(), c.saved);
    }
}

TEST_F(FactorListTest, TheLastEnabledLoginFactorIsKeptOnceTheDaemonConfirms)
{
    startDaemon(config(R"("worker/service-factors/login": ["password", "otp"], "worker/is-multi-factorable": true)"));
    AuthSettingsClient client;
    select(client);
    // The rows can be kept over the trigger, because a change of the enabled flag alone leaves
    // every row in its place.
    const int password = rowOf(client, QStringLiteral("password"));
    const int otp = rowOf(client, QStringLiteral("otp"));
    const int pelto = rowOf(client, QStringLiteral("pelto"));
    EXPECT_TRUE(client.canTriggerFactor(password));
    EXPECT_TRUE(client.canTriggerFactor(otp));
    client.triggerFactor(otp);
    // The flag falls only when the daemon's report of the new list has come in, so the answers
    // below would still be the old ones without this wait.
    ASSERT_TRUE(spinUntil([&] { return !client.hasEnabledFactor(QStringLiteral("otp")); }));
    // Password is now the only enabled login factor and may not be switched off. Otp and pelto are
    // off, and switching one on cannot leave the list empty.
    EXPECT_FALSE(client.canTriggerFactor(password));
    EXPECT_TRUE(client.canTriggerFactor(otp));
    EXPECT_TRUE(client.canTriggerFactor(pelto));
}

TEST_F(FactorListTest, RefusesRowsThatAreNotLoginFactors)
{
    startDaemon(
        config(R"("worker/service-factors/login": ["password"], "worker/service-factors/unlock": ["fingerprint"],
                          "worker/disabled-factors": ["otp"])"));
    AuthSettingsClient client;
    select(client);
    MessageLog log;
    const int fingerprint = rowOf(client, QStringLiteral("fingerprint"));
    ASSERT_GE(fingerprint, 0);
    // Two rows outside the list, one on each side, and one inside it that belongs to an unlock
    // factor.
    for (int row : {-1, client.factors()->rowCount(), fingerprint}) {
        EXPECT_FALSE(client.canTriggerFactor(row)) << row;
        client.triggerFactor(row);
    }
    EXPECT_TRUE(calls("SetUserOption").empty());
    // Each row is checked twice, once directly and once within triggerFactor(). Two invalid rows
    // therefore give 4 warnings, and the one unlock row gives 2.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("canTriggerFactor invalid index")), 4);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Couldn't manipulate unlock factors")), 2);
}

TEST_F(FactorListTest, UnlockFactorTriggers)
{
    struct Case {
        const char *what;
        const char *unlock;
        const char *trigger;
        QStringList saved;
    };
    // The service offers password, pelto and fingerprint for unlock. Switching off password as the
    // only one would leave nothing, so the other two are chosen, in the order offered. Pelto does
    // not join password but replaces it, whereas fingerprint joins. The login list is written each
    // time too, unchanged.
    for (const Case &c : {
             Case{"switching off the only one chooses all others",
                  R"(["password"])",
                  "password",
                  {"login=password", "unlock=pelto,fingerprint"}},
             Case{"pelto excludes the others", R"(["password"])", "pelto", {"login=password", "unlock=pelto"}},
             Case{"another factor joins",
                  R"(["password"])",
                  "fingerprint",
                  {"login=password", "unlock=password,fingerprint"}},
             Case{"one of two may go",
                  R"(["password", "fingerprint"])",
                  "password",
                  {"login=password", "unlock=fingerprint"}},
             Case{"an unknown name saves the lists as they are",
                  R"(["password"])",
                  "face",
                  {"login=password", "unlock=password"}},
         }) {
        SCOPED_TRACE(c.what);
        startDaemon(
            config(std::string(R"("worker/service-factors/login": ["password"], "worker/service-factors/unlock": )") +
                   c.unlock));
        AuthSettingsClient client;
        select(client);
        // Unlock factors are triggered by name, so this works for password too, which has no
        // unlock row because it is already listed for login.
        client.triggerUnlockFactor(QString::fromLatin1(c.trigger));
        EXPECT_EQ(saved(), c.saved);
    }
}

TEST_F(FactorListTest, TheSmartcardSetsAndClearsTheUserWarning)
{
    AuthSettingsClient client;
    select(client);
    QSignalSpy warning(&client, &AuthSettingsClient::userWarningChanged);
    // The warning follows the list the daemon confirms, which is why its change is awaited and not
    // read right after the trigger.
    client.triggerFactor(rowOf(client, QStringLiteral("smartcard")));
    ASSERT_TRUE(spinUntil([&] { return warning.count() == 1; }));
    // Without a catalogue the warning is its id.
    EXPECT_EQ(client.userWarning(), QStringLiteral("settings_users-la-user_has_token_hint"));
    // Choosing password takes the smartcard out of the login list, and the warning goes with it.
    client.triggerFactor(rowOf(client, QStringLiteral("password")));
    ASSERT_TRUE(spinUntil([&] { return warning.count() == 2; }));
    EXPECT_TRUE(client.userWarning().isEmpty());
}

TEST_F(FactorListTest, NothingIsSavedWithoutASelectedUser)
{
    AuthSettingsClient client;
    // The client is authenticated on purpose, so that the missing user is the only reason left for
    // a refusal.
    authenticate(client);
    MessageLog log;
    client.triggerFactor(rowOf(client, QStringLiteral("smartcard")));
    client.triggerUnlockFactor(QStringLiteral("pelto"));
    // One warning from each trigger: login and unlock factors are saved through the same step,
    // which refuses when no user is selected.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("saveFactorsInternal")), 2);
    EXPECT_TRUE(calls("SetUserOption").empty());
}

TEST_F(FactorListTest, TitlesAndTheWarningComeFromTheInstalledCatalogue)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(WICKET_CLIENT_TEST_CATALOGUE)));
    // The translator has to be in place before the client is created, because the client looks its
    // texts up while it builds the list.
    QCoreApplication::installTranslator(&catalogue);
    startDaemon(config(R"("worker/service-factors/login": ["smartcard"])"));
    AuthSettingsClient client;
    client.setUid(User);
    // Removed before anything is read, so the texts below must have been looked up and kept
    // earlier; a lookup at reading time would give the ids.
    QCoreApplication::removeTranslator(&catalogue);
    EXPECT_EQ(client.factors()->index(rowOf(client, QStringLiteral("smartcard"))).data(FactorListModel::TitleRole),
              QVariant(QStringLiteral("Smart card")));
    // The catalogue has no entry for this factor, so its id stays as the title.
    EXPECT_EQ(client.factors()->index(rowOf(client, QStringLiteral("otp"))).data(FactorListModel::TitleRole),
              QVariant(QStringLiteral("wicketd-factor-otp")));
    // The warning is there without any trigger, since the selected user's login list already holds
    // the smartcard.
    EXPECT_EQ(client.userWarning(), QStringLiteral("This user signs in with a smart card"));
}
