/*
 * Runs the TLS connection, the certificate checks and the CRL store against local servers and a
 * test PKI. A Connection ties a TLS server to a NetworkEngine: connectToServer() leads to the
 * connected signal or to an early negative verdict, and validate() then has the Validator judge
 * the chain and the engine forward the result through validated. Other tests drive the Validator
 * or the CrlManager directly, without an engine. The fixture gives each test its own state folder,
 * while the PKI and its CRL server are shared by the process, so request counts are compared with
 * a count taken earlier.
 */
#include "network/CrlManager.h"
#include "network/NetworkEngine.h"
#include "network/Validator.h"
#include "service/Configuration.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/PushTestPki.h"
#include "tests/PushTestSupport.h"
#include "tests/TlsTestServer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtCrypto>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using PushTest::LogCapture;
using PushTest::PushTestPki;
using PushTest::TlsTestServer;
using PushTest::waitForEvents;

namespace {

// The same provider goes to the trusted roots, the validator and the CRL managers, and SetUp()
// stops a test at once if it can not handle certificates.
const QString provider = Validator::defaultProvider();

QCA::CertificateCollection trustedRoot()
{
    return PushTestPki::instance().trustedRoots(provider);
}

/// Settings as the engine reads them: a device file below a temporary root.
struct Settings {
    // Declared before configuration, whose initialiser builds both of its folder paths from this
    // root.
    TestSupport::TempDir root{"push-settings"};
    System::Configuration configuration{QString::fromStdString((root / "etc").string()),
                                        QString::fromStdString((root / "var").string()), QDBusConnection(QString())};

    explicit Settings(quint16 port, const QString &level, bool crl, bool ocsp = false, bool validation = true)
    {
        // Written into the second folder, var, before load() reads it. Nothing is put in etc, so
        // the values under test come from this file.
        root.write("var/pushwell-daemon/pushwell-daemon.conf",
                   "[Remote]\nip=127.0.0.1\nport=" + std::to_string(port) +
                       "\nhostNameValidation=" + level.toStdString() + "\ncrlValidation=" + (crl ? "true" : "false") +
                       "\nocspValidation=" + (ocsp ? "true" : "false") +
                       "\nconnectionValidation=" + (validation ? "true" : "false") + "\n");
        configuration.load();
    }
};

// Common ground of the transport tests: QCA is initialised, the test root is trusted for TLS, and
// a fresh state folder is at hand.
class SecureTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QCA stays initialised for the whole process: a second init after a deinit crashes in
        // QCA's logger plug-in.
        static auto *qca = new QCA::Initializer;
        Q_UNUSED(qca);
        ASSERT_TRUE(QCA::isSupported("cert", provider)) << provider.toStdString() << " is not available";
        pki.trustRootInTls();
    }

    /// A validator trusting the test root, with its CRLs in state/.
    Validator *makeValidator(std::chrono::milliseconds transferTimeout = 5s)
    {
        // The validator comes back without a parent, so the caller has to own it: Connection makes
        // it a child of its engine, and tests without an engine put it in a unique_ptr.
        return new Validator(trustedRoot(), new CrlManager(stateDir(), provider, transferTimeout), provider);
    }

    // Names a folder lib that the fixture does not create. Managers made in the same test share
    // it, which lets a test play a restart or prepare stored files.
    QString stateDir() const { return QString::fromStdString((state / "lib").string()); }

    PushTestPki &pki = PushTestPki::instance();
    TestSupport::TempDir state{"push-state"};
};

/// An engine connected to a TLS server that serves one of the test certificates.
struct Connection {
    // The server has to listen before the settings are written, since they carry the port it was
    // given. The settings and their folder are gone when the constructor returns, so a later
    // connectToServer() relies on what configure() took from them here.
    Connection(const QString &certificate, const QString &level, bool crl, bool ocsp, bool validation,
               Validator *validator)
        : server(PushTestPki::instance().chain(certificate), PushTestPki::instance().key(certificate))
        , engine(validator)
    {
        validator->setParent(&engine);
        server.listenLocal();
        Settings settings(server.serverPort(), level, crl, ocsp, validation);
        engine.configure(settings.configuration);
    }

    /// Connects and, once encrypted, validates; true when a verdict came.
    bool connectAndValidate()
    {
        engine.connectToServer();
        // A handshake that is refused brings validated without connected, so waiting for connected
        // alone would run into the time-out.
        if (!waitForEvents([&] { return connected.count() > 0 || validated.count() > 0; }))
            return false;
        // A verdict without a connection is final. Calling validate() now would ask for a check of
        // a connection that was not made.
        if (connected.count() == 0)
            return true;
        engine.validate();
        // The result tells that a verdict came, not that it was good; callers read that from
        // verdict().
        return waitForEvents([&] { return validated.count() > 0; });
    }

    // Exactly one verdict has to be there. After a second connect cycle the count is 2 and this
    // returns false even if both were good, so such tests read the spy directly.
    bool verdict() const { return validated.count() == 1 && validated.constFirst().constFirst().toBool(); }

    TlsTestServer server;
    NetworkEngine engine;
    // The spies are initialised after engine, which they watch, and record from construction on,
    // so a signal sent during connectToServer() is not missed.
    QSignalSpy connected{&engine, &NetworkEngine::connected};
    QSignalSpy validated{&engine, &NetworkEngine::validated};
};

} // namespace

TEST(Validator, ValidityTextsNameEveryQcaResultAndNothingElse)
{
    EXPECT_EQ(Validator::validityTexts.size(), 12);
    EXPECT_EQ(Validator::validityText(QCA::ValidityGood), QStringLiteral("Validated"));
    EXPECT_EQ(Validator::validityText(QCA::ErrorRevoked), QStringLiteral("Certificate has been revoked"));
    EXPECT_EQ(Validator::validityText(QCA::ErrorValidityUnknown),
              QStringLiteral("General certificate validation error"));
    // In QCA the results run from 0 to 10 and ErrorValidityUnknown has a value far above them,
    // which makes twelve. 11 falls in the gap and gets an empty text.
    EXPECT_EQ(Validator::validityText(QCA::Validity(11)), QString());
}

TEST_F(SecureTransport, AcceptsOnlyALoneHostNameMismatchAtLevelNoneOrAnythingWithValidationOff)
{
    const QSslError mismatch(QSslError::HostNameMismatch);
    const QSslError expired(QSslError::CertificateExpired);
    struct Case {
        const char *name;
        bool validation;
        int level;
        QList<QSslError> errors;
        bool acceptable;
    };
    // The levels are 0 for none, 1 for relaxed and 2 for strict. The mismatch is forgiven at 0
    // only when it is the sole error: adding an expiry turns the same case into a refusal.
    const Case cases[] = {
        {"no errors", true, 2, {}, true},
        {"lone mismatch at none", true, 0, {mismatch}, true},
        {"lone mismatch at relaxed", true, 1, {mismatch}, false},
        {"lone mismatch at strict", true, 2, {mismatch}, false},
        {"mismatch and expiry at none", true, 0, {mismatch, expired}, false},
        {"expiry at none", true, 0, {expired}, false},
        {"anything with validation off", false, 2, {mismatch, expired}, true},
    };
    std::unique_ptr<Validator> validator(makeValidator());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        validator->setConnectionValidation(c.validation);
        validator->setHostNameValidationLevel(c.level);
        LogCapture log;
        EXPECT_EQ(validator->acceptableErrors(c.errors), c.acceptable);
        // Accepted errors are logged too: the case with validation off is acceptable and still has
        // to give two lines for its two errors.
        EXPECT_EQ(log.lines().filter(QStringLiteral("SSL error")).size(), c.errors.size());
    }
}

TEST_F(SecureTransport, HandshakeVerdictsFollowTheHostNameLevel)
{
    struct Case {
        const char *certificate;
        const char *level;
        bool validation;
        bool expectConnected;
        bool expectVerdict;
    };
    // Whether connected comes is settled by the handshake errors, and the verdict follows from
    // that. The expired certificate at none gets no connection, since that level forgives a name
    // mismatch only, while with validation off it connects and passes even at strict.
    const Case cases[] = {
        {"wrongname", "relaxed", true, false, false},
        {"wrongname", "strict", true, false, false},
        {"wrongname", "none", true, true, true},
        {"expired", "none", true, false, false},
        {"expired", "strict", false, true, true},
        {"good", "strict", true, true, true}, // an IP-literal address passes the strict step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " at " + c.level);
        Connection connection(QString::fromLatin1(c.certificate), QString::fromLatin1(c.level), false, false,
                              c.validation, makeValidator());
        // This holds for the refused cases as well, because an early negative verdict counts as an
        // answer.
        ASSERT_TRUE(connection.connectAndValidate());
        EXPECT_EQ(connection.connected.count() > 0, c.expectConnected);
        EXPECT_EQ(connection.verdict(), c.expectVerdict);
    }
}

TEST_F(SecureTransport, StrictHostNameMatchIgnoresCaseAndRefusesWildcards)
{
    struct Case {
        const char *certificate;
        const char *host;
        bool verdict;
        const char *warning;
    };
    const Case cases[] = {
        {"good", "localhost", true, nullptr},
        {"good", "LocalHost", true, nullptr},
        {"wrongname", "127.0.0.1", true, nullptr},
        {"wrongname", "localhost", false, "Host name mismatch for push server certificate"},
        {"wildcard", "push.localhost", false, "Host name mismatch for push server certificate"},
        {"wildcard", "*.localhost", false, "Host name mismatch for push server certificate"},
    };
    std::unique_ptr<Validator> validator(makeValidator());
    validator->setHostNameValidationLevel(2);
    // With the CRL and OCSP checks off there is nothing to wait for, so the verdict is there when
    // validate() returns and the count below is read without running events.
    validator->setCrlValidation(false);
    validator->setOcspValidation(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
        // Made anew for each case, so that a count of 1 means this case alone although the
        // validator is shared.
        QSignalSpy verdicts(validator.get(), &Validator::chainValidationComplete);
        LogCapture log;
        const QString name = QString::fromLatin1(c.certificate);
        validator->validate(pki.certificate(name), QString::fromLatin1(c.host), pki.chain(name));
        ASSERT_EQ(verdicts.count(), 1);
        EXPECT_EQ(verdicts.constFirst().constFirst().toBool(), c.verdict);
        if (c.warning) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << log.lines().join('\n').toStdString();
        }
    }
}

namespace {

// Opens cdps.conf afresh on each call. A list is joined with commas, so a single entry reads as
// the entry itself, and a missing key gives an empty text.
QString storedValue(const QString &stateDir, const QString &key)
{
    QSettings cdps(stateDir + QStringLiteral("/cdps.conf"), QSettings::NativeFormat);
    return cdps.value(key).toStringList().join(QLatin1Char(','));
}

} // namespace

TEST_F(SecureTransport, GoodCertificateIsValidatedWithDownloadedCrlsThatAreStored)
{
    ASSERT_TRUE(pki.startCrlServer());
    // The counter belongs to the shared PKI and may already include requests of earlier tests, so
    // only the difference counts.
    const int requestsBefore = pki.crlRequests();
    Connection connection(QStringLiteral("good"), QStringLiteral("strict"), true, true, true, makeValidator());
    ASSERT_TRUE(connection.connectAndValidate());
    EXPECT_TRUE(connection.verdict());
    EXPECT_GT(pki.crlRequests(), requestsBefore);

    // The file name is the certificate name followed by the last part of the URL: "Test Root" and
    // "root.crl" give "Test Rootroot.crl".
    const QString stored = stateDir() + QStringLiteral("/crls/Test Rootroot.crl");
    // openssl exits with 0 only if it can read the stored file as a CRL, so a truncated or wrongly
    // encoded file is caught here.
    EXPECT_EQ(TestSupport::Process::run({"openssl", "crl", "-noout", "-in", stored.toStdString()}).exitCode, 0);
    EXPECT_EQ(storedValue(stateDir(), QStringLiteral("Test Root/uris")), pki.crlUrl());
    EXPECT_EQ(storedValue(stateDir(), QStringLiteral("Test Root/location")), stored);

    // A restart finds the stored lists and asks the server for nothing.
    const int requestsAfterDownload = pki.crlRequests();
    // Works on the same folder as the validator above but gets no distribution points through
    // setCdps(), so what it loads comes from cdps.conf and the files it names.
    CrlManager restarted(stateDir(), provider, 5s);
    QSignalSpy loaded(&restarted, &CrlManager::crlsLoaded);
    ASSERT_TRUE(waitForEvents([&] { return loaded.count() > 0; }));
    EXPECT_EQ(restarted.state(), CrlManager::Loaded);
    EXPECT_TRUE(restarted.refreshTimerActive());
    EXPECT_EQ(pki.crlRequests(), requestsAfterDownload);
}

// The same certificate is judged twice: once with a CRL that lists it, once with no revocation
// data to be had.
TEST_F(SecureTransport, RevokedCertificateFailsWithCrlsAndPassesWhenNoneCanBeHad)
{
    {
        ASSERT_TRUE(pki.startCrlServer());
        LogCapture log;
        Connection connection(QStringLiteral("revoked"), QStringLiteral("relaxed"), true, false, true, makeValidator());
        ASSERT_TRUE(connection.connectAndValidate());
        EXPECT_FALSE(connection.verdict());
        EXPECT_TRUE(log.contains(QStringLiteral("Validation failed \"Certificate has been revoked\"")))
            << log.lines().join('\n').toStdString();
    }
    pki.stopCrlServer();
    // The first half may have left its CRL in stateDir(). With that folder the manager could find
    // the revocation without a server, so this half needs an empty one.
    TestSupport::TempDir empty{"push-state"};
    LogCapture log;
    Connection connection(QStringLiteral("revoked"), QStringLiteral("relaxed"), true, true, true,
                          new Validator(trustedRoot(),
                                        new CrlManager(QString::fromStdString(empty.path().string()), provider, 5s),
                                        provider));
    ASSERT_TRUE(connection.connectAndValidate());
    // Missing revocation data does not block a connection: the certificate known to be revoked
    // passes, and the log line below is the trace of it.
    EXPECT_TRUE(connection.verdict());
    EXPECT_TRUE(log.contains(QStringLiteral("Validation can not be finished")));
}

TEST_F(SecureTransport, OutdatedStoredCrlIsDownloadedOnceBeforeTheListsCountAsLoaded)
{
    ASSERT_TRUE(pki.startCrlServer());
    const QString crlFile = stateDir() + QStringLiteral("/crls/stored.crl");
    // QFile::copy() does not create folders, so the target folder has to exist first.
    QDir().mkpath(stateDir() + QStringLiteral("/crls"));
    QFile::copy(pki.path(QStringLiteral("outdated-crl.pem")), crlFile);
    {
        // The inner scope matters: QSettings writes its values to disk at the latest when it is
        // destroyed, and the manager below has to find them in the file.
        QSettings cdps(stateDir() + QStringLiteral("/cdps.conf"), QSettings::NativeFormat);
        cdps.setValue(QStringLiteral("Test Root/uris"), QStringList{pki.crlUrl()});
        cdps.setValue(QStringLiteral("Test Root/location"), crlFile);
    }
    const int requestsBefore = pki.crlRequests();
    LogCapture log;
    CrlManager manager(stateDir(), provider, 5s);
    QSignalSpy loaded(&manager, &CrlManager::crlsLoaded);
    ASSERT_TRUE(waitForEvents([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(log.contains(QStringLiteral("warning: push.network.crl: CRL outdated")));
    // One signal and one request together show that the outdated list was not reported as loaded
    // before its replacement had arrived.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(pki.crlRequests(), requestsBefore + 1);
    EXPECT_EQ(manager.state(), CrlManager::Loaded);
}

TEST_F(SecureTransport, CrlServerThatNeverAnswersEndsThePassInFailedWithinTheTransferTimeout)
{
    // It accepts the connection and stays silent, so the transfer ends through the 200 ms time-out
    // and not through a refused connection.
    PushTest::SilentServer silent;
    ASSERT_TRUE(silent.listenLocal());
    CrlManager manager(stateDir(), provider, 200ms);
    QSignalSpy failed(&manager, &CrlManager::crlsCanNotBeLoaded);
    manager.setCdps(
        {{QStringLiteral("Test Root"), {QStringLiteral("http://127.0.0.1:%1/root.crl").arg(silent.serverPort())}}});
    // Loading is set before setCdps() returns, so this can be checked without running events.
    EXPECT_EQ(manager.state(), CrlManager::Loading);
    ASSERT_TRUE(waitForEvents([&] { return failed.count() > 0; }, 5s));
    EXPECT_EQ(manager.state(), CrlManager::Failed);
    // A single accepted connection means the pass gave up after its first try at this URL.
    EXPECT_EQ(silent.accepted(), 1);
}

TEST_F(SecureTransport, NetworkAccessLivesOnlyWhileAPassDownloads)
{
    // A network access manager keeps Qt polling the network bearers, so an idle manager has none.
    ASSERT_TRUE(pki.startCrlServer());
    PushTest::SilentServer silent;
    ASSERT_TRUE(silent.listenLocal());
    CrlManager manager(stateDir(), provider, 200ms);
    QSignalSpy loaded(&manager, &CrlManager::crlsLoaded);
    QSignalSpy failed(&manager, &CrlManager::crlsCanNotBeLoaded);
    EXPECT_FALSE(manager.hasNetworkAccess());

    // The access has to exist as soon as the pass starts and be gone once its signal is handled,
    // after success here and after failure below.
    manager.setCdps({{QStringLiteral("Test Root"), {pki.crlUrl()}}});
    EXPECT_TRUE(manager.hasNetworkAccess());
    ASSERT_TRUE(waitForEvents([&] { return loaded.count() > 0; }));
    EXPECT_FALSE(manager.hasNetworkAccess());

    // The name is the same but the URL differs, and that is enough for a new pass although the
    // manager is already Loaded.
    manager.setCdps(
        {{QStringLiteral("Test Root"), {QStringLiteral("http://127.0.0.1:%1/root.crl").arg(silent.serverPort())}}});
    EXPECT_TRUE(manager.hasNetworkAccess());
    ASSERT_TRUE(waitForEvents([&] { return failed.count() > 0; }, 5s));
    EXPECT_FALSE(manager.hasNetworkAccess());
}

// A reply has to be matched to its distribution point even if its URL text changed on the way or
// the certificate name is empty; otherwise the pass would wait for it without end.
TEST_F(SecureTransport, RepliesCompleteThePassWhateverTheirUrlTextOrCertificateName)
{
    ASSERT_TRUE(pki.startCrlServer());
    CrlManager manager(stateDir(), provider, 5s);
    QSignalSpy loaded(&manager, &CrlManager::crlsLoaded);
    // "%72" is an encoded "r": the reply's URL reads differently from the distribution point.
    const QString encoded = QStringLiteral("http://127.0.0.1:%1/%72oot.crl").arg(pki.crlPort());
    manager.setCdps({{QString(), {encoded}}, {QStringLiteral("Test Root"), {pki.crlUrl()}}});
    ASSERT_TRUE(waitForEvents([&] { return loaded.count() > 0; }));
    // Both URLs lead to the same list on the server, yet each entry counts for itself, hence 2.
    EXPECT_EQ(manager.crls().size(), 2);
    // This is the file of the nameless entry: an empty name followed by the decoded "root.crl".
    // The other entry puts "Test Root" in front, so the two do not overwrite each other.
    EXPECT_TRUE(QFile::exists(stateDir() + QStringLiteral("/crls/root.crl")));
}

// One engine goes through two cycles. The spies keep counting across them, so the first verdict is
// at index 0 and the second at index 1.
TEST_F(SecureTransport, EachConnectValidateDestroyCycleForwardsItsOwnVerdictOnce)
{
    // The server is shared by the process and may still run from an earlier test, which would make
    // the first cycle succeed with CRLs.
    pki.stopCrlServer();
    Connection connection(QStringLiteral("good"), QStringLiteral("relaxed"), true, true, true, makeValidator());
    NetworkEngine &engine = connection.engine;
    QSignalSpy disconnected(&engine, &NetworkEngine::disconnected);
    QSignalSpy sent(&engine, &NetworkEngine::dataSent);
    QByteArray got;
    QObject::connect(&engine, &NetworkEngine::gotData, [&](const QByteArray &data) { got += data; });
    LogCapture log;

    // No CRL can be had: the connection is accepted on the handshake's word.
    engine.connectToServer();
    ASSERT_TRUE(waitForEvents([&] { return connection.connected.count() == 1; }));
    engine.validate();
    ASSERT_TRUE(waitForEvents([&] { return connection.validated.count() == 1; }));
    EXPECT_TRUE(connection.validated.at(0).at(0).toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("Validation can not be finished")));

    EXPECT_TRUE(engine.send("ping"));
    // The data has to have reached the server and dataSent has to have come; either may be seen
    // first, so both are waited for together.
    ASSERT_TRUE(waitForEvents([&] { return connection.server.received() == "ping" && sent.count() > 0; }));
    connection.server.sendToClients("pong");
    ASSERT_TRUE(waitForEvents([&] { return got == "pong"; }));

    // The second call comes before events have run, while the deletion of the connection may still
    // be pending. It has to do no harm, and the engine has to be able to connect again.
    engine.destroyConnection();
    engine.destroyConnection();

    // The manager failed, so this validation forces a new download and judges the chain.
    ASSERT_TRUE(pki.startCrlServer());
    engine.connectToServer();
    ASSERT_TRUE(waitForEvents([&] { return connection.connected.count() == 2; }));
    engine.validate();
    // Waiting for a count of 2, with the final check that it is still 2, shows that the first
    // cycle's validation does not report again into the second.
    ASSERT_TRUE(waitForEvents([&] { return connection.validated.count() == 2; }));
    EXPECT_TRUE(connection.validated.at(1).at(0).toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting force reload of CRLs")));

    engine.destroyConnection();
    ASSERT_TRUE(waitForEvents([&] {
        // Outside a running event loop deferred deletions wait for an explicit delivery.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return connection.server.clients().isEmpty();
    }));
    // A new capture, so that the message can not stem from the double call further up.
    LogCapture afterDeletion;
    engine.destroyConnection();
    EXPECT_TRUE(afterDeletion.contains(QStringLiteral("push.network.engine: Connection already destroyed")));
    EXPECT_FALSE(engine.send("late"));
    EXPECT_EQ(connection.validated.count(), 2);
    // Closing through destroyConnection() is the caller's own act and is not reported as
    // disconnected, not even after three connections were given up.
    EXPECT_EQ(disconnected.count(), 0);
}

namespace {

/// A state folder holding cdps.conf as given.
struct StoredState {
    // Removed with the struct, so each case starts without files of the one before.
    TestSupport::TempDir dir{"push-crls"};
    QString path() const { return QString::fromStdString(dir.path().string()); }
};

} // namespace

// Failed stands for stored entries that could not be used, NotLoaded for having no usable entry to
// begin with. The test of the connect cycles shows a validation after Failed forcing a reload.
TEST_F(SecureTransport, StoredStateThatCannotBeLoadedFailsSoTheNextValidationForcesADownload)
{
    struct Case {
        const char *name;
        std::string cdps;
        std::string crlFile;
        CrlManager::State state;
        const char *warning;
    };
    // "[Test%20Root]" is the way QSettings writes a group with a space in its name. The "@" in the
    // last case marks the place of the temporary folder, whose path is not known until the case
    // runs.
    const Case cases[] = {
        {"no file at all", "", "", CrlManager::NotLoaded, nullptr},
        {"uris without a stored CRL", "[Test%20Root]\nuris=http://127.0.0.1:1/root.crl\n", "", CrlManager::Failed,
         "No stored CRL for"},
        {"a location without uris is skipped", "[Test%20Root]\nlocation=/nonexistent/root.crl\n", "",
         CrlManager::NotLoaded, "Skipping stored CDP without URIs"},
        {"a missing CRL file", "[Test%20Root]\nuris=http://127.0.0.1:1/root.crl\nlocation=/nonexistent/root.crl\n", "",
         CrlManager::Failed, "Can not open CRL file to read from"},
        {"a CRL file that is no CRL", "[Test%20Root]\nuris=http://127.0.0.1:1/root.crl\nlocation=@/crl\n", "not a CRL",
         CrlManager::Failed, "Failed to parse CRL for"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoredState stored;
        std::string cdps = c.cdps;
        // For a folder /tmp/x, "location=@/crl" becomes "location=/tmp/x/crl", the file written
        // below.
        if (const auto at = cdps.find('@'); at != std::string::npos)
            cdps.replace(at, 1, stored.dir.path().string());
        if (!cdps.empty())
            stored.dir.write("cdps.conf", cdps);
        if (!c.crlFile.empty())
            stored.dir.write("crl", c.crlFile);
        // Has to exist before the manager, whose constructor may already log while it reads the
        // stored state.
        LogCapture log;
        CrlManager manager(stored.path(), provider, 5s);
        // Failed may be reached only after events have run, so it is waited for. NotLoaded is the
        // state to start with and is checked straight away.
        if (c.state == CrlManager::Failed) {
            EXPECT_TRUE(waitForEvents([&] { return manager.state() == CrlManager::Failed; }));
        }
        EXPECT_EQ(manager.state(), c.state);
        if (c.warning) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << log.lines().join('\n').toStdString();
        }
    }
}

TEST_F(SecureTransport, UpdateIntervalIsClampedAndRestartsOnlyARunningTimer)
{
    StoredState stored;
    CrlManager manager(stored.path(), provider, 5s);
    LogCapture log;
    // A new manager takes 86400 seconds without a log line, whereas 3600 below is announced.
    manager.setUpdateInterval(86400);
    EXPECT_TRUE(log.lines().isEmpty());

    manager.setUpdateInterval(3600);
    EXPECT_EQ(manager.updateIntervalMs(), 3600000);
    // Changing the interval does not start a timer that is not running; that happens once the
    // lists count as loaded.
    EXPECT_FALSE(manager.refreshTimerActive());
    EXPECT_TRUE(log.contains(QStringLiteral("Setting CRL update interval to 3600 seconds")));

    // A chain without distribution points has nothing to wait for; the same map again changes nothing.
    QSignalSpy loaded(&manager, &CrlManager::crlsLoaded);
    manager.setCdps({});
    EXPECT_EQ(manager.state(), CrlManager::Loaded);
    // The signal comes from within setCdps(), as no events have run since the call.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_TRUE(manager.refreshTimerActive());

    manager.setUpdateInterval(4000000000u);
    // 4000000000 seconds in milliseconds do not fit a signed 32-bit interval, which ends at
    // 2147483647. The largest whole number of seconds below that is 2147483, hence 2147483000.
    EXPECT_EQ(manager.updateIntervalMs(), 2147483000);
    EXPECT_TRUE(manager.refreshTimerActive());
    // The empty map equals the one the manager began with, so it is not announced as new
    // distribution points even though it completes the loading.
    EXPECT_FALSE(log.contains(QStringLiteral("New CDPs acquired")));
}
