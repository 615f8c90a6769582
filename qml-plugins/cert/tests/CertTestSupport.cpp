/*
 * Brings QCA up once for a whole test run, reruns single tests in child processes, captures Qt's
 * log and checks certificates against recorded openssl output. An environment object registered
 * with googletest prepares the variables QCA reads and then starts it before the first test. A
 * child is this same binary started with a marker variable, which the child looks up to learn how
 * it was started. The log collectors share one mutex-guarded list, which each clears on creation
 * and destruction, so only one should be alive at a time.
 */
#include "CertTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

namespace CertTests {

namespace {

// Only the presence of these variables is tested, so the value a child gets does not matter.
constexpr const char *WithoutProvidersVariable = "CERT_TEST_WITHOUT_PROVIDERS";
constexpr const char *FreshProcessVariable = "CERT_TEST_FRESH_PROCESS";

// Guards logLines, because Qt calls a message handler on whichever thread logs. The handler is a
// plain function without an object, so the lines live here and not in MessageLog.
QMutex logMutex;
QStringList logLines;

// QCA lives for the whole run, with the stand-in providers unless this is a child run without them.
class QcaEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (withoutProviders())
            qunsetenv("QCA_PLUGIN_PATH");
        else
            qputenv("QCA_PLUGIN_PATH", CERT_TEST_QCA_PLUGIN_PATH);
        // Provider configurations saved by a user of this machine must not reach the tests.
        qputenv("XDG_CONFIG_HOME", CERT_TEST_FIXTURES "/config");
        // Comes after the environment changes, so that QCA starts with them in place.
        m_initializer = std::make_unique<QCA::Initializer>();
    }

    // Shuts QCA down at the end of the run. Googletest destroys the environment object itself only
    // during static destruction, which would be late for QCA and its plug-ins.
    void TearDown() override { m_initializer.reset(); }

private:
    std::unique_ptr<QCA::Initializer> m_initializer;
};

// The initializer runs before main, so the environment is registered by the time the tests start.
// Googletest owns the object; deleting it here would free it twice.
[[maybe_unused]] testing::Environment *const environment = testing::AddGlobalTestEnvironment(new QcaEnvironment);

} // namespace

QString fixture(const QString &name)
{
    return QStringLiteral(CERT_TEST_FIXTURES "/") + name;
}

QCA::Certificate pem(const QString &name)
{
    return QCA::Certificate::fromPEMFile(fixture(name));
}

bool withoutProviders()
{
    return qEnvironmentVariableIsSet(WithoutProvidersVariable);
}

namespace {

// Runs one test of this binary in a child process with the variable set.
bool runChild(const QString &testName, const char *variable)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The child's output goes straight to this process's output, so the failures it prints stay
    // visible in the parent's log.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    // A child that cannot start, or runs longer than 60 seconds, makes waitForFinished return
    // false; a crash shows in exitStatus and a failed test in exitCode. After a timeout the
    // QProcess destructor kills the child.
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace

bool runWithoutProviders(const QString &testName)
{
    return runChild(testName, WithoutProvidersVariable);
}

bool inFreshProcess()
{
    return qEnvironmentVariableIsSet(FreshProcessVariable);
}

bool runInFreshProcess(const QString &testName)
{
    return runChild(testName, FreshProcessVariable);
}

MessageLog::MessageLog()
{
    QMutexLocker locker(&logMutex);
    logLines.clear();
    // Installed while the lock is held: a message from another thread waits in collect until the
    // list has been cleared. The returned handler is kept for the destructor.
    m_previous = qInstallMessageHandler(&MessageLog::collect);
}

MessageLog::~MessageLog()
{
    // The old handler goes back before the list is cleared. A collect call already under way may
    // still append a line afterwards, which the next constructor clears.
    qInstallMessageHandler(m_previous);
    QMutexLocker locker(&logMutex);
    logLines.clear();
}

QStringList MessageLog::lines() const
{
    QMutexLocker locker(&logMutex);
    return logLines;
}

// Counts lines that contain the text, case-sensitively; a line with two occurrences counts once.
int MessageLog::count(const QString &text) const
{
    QMutexLocker locker(&logMutex);
    return int(std::count_if(logLines.cbegin(), logLines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

// Messages are kept but not passed on to the previous handler, so they are not printed while a
// MessageLog lives.
void MessageLog::collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&logMutex);
    logLines.append(message);
}

} // namespace CertTests

#include "Certificate.h"
#include "KeyStoreModel.h"

#include "support/qt/SpinUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

namespace CertTests {

namespace {

// openssl prints a serial as plain hexadecimal; the plug-in shows byte pairs, a single byte without
// its leading zero.
QString serialAsShown(const QString &hex)
{
    // Formatting goes through the plug-in's own function, so the comparison is about the serial's
    // bytes.
    return Certificate::hexPairs(QByteArray::fromHex(hex.toLatin1()));
}

} // namespace

const QJsonObject &bundleRecords()
{
    // Read on the first call and kept for the process. A missing or malformed file yields an empty
    // object, and then no certificate is found in it.
    static const QJsonObject records = [] {
        QFile file(fixture(QStringLiteral("bundle.json")));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return records;
}

void expectMatchesOpenssl(const Certificate &certificate)
{
    const QByteArray der = certificate.qcaCertificate().toDER();
    const QString key = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
    // A failed ASSERT leaves only this function; the caller goes on with its next certificate.
    ASSERT_TRUE(bundleRecords().contains(key)) << "not in the bundle: " << certificate.commonName().toStdString();
    const QJsonObject record = bundleRecords().value(key).toObject();
    const std::string name = record.value("subjectCN").toString().toStdString();
    EXPECT_EQ(certificate.serialNumber(), serialAsShown(record.value("serial").toString())) << name;
    EXPECT_EQ(certificate.publicKeyId(), record.value("keyId").toString()) << name;
    // Converting to UTC makes the text independent of the machine's time zone, in the form
    // 2030-01-31T00:00:00Z.
    EXPECT_EQ(certificate.notValidBefore().toUTC().toString(Qt::ISODate), record.value("notBefore").toString()) << name;
    EXPECT_EQ(certificate.notValidAfter().toUTC().toString(Qt::ISODate), record.value("notAfter").toString()) << name;
    EXPECT_EQ(certificate.commonName(), record.value("subjectCN").toString()) << name;
    EXPECT_EQ(certificate.issuer(), record.value("issuerCN").toString()) << name;
    const QString commonName = record.value("subjectCN").toString();
    // Without a common name a certificate must not count as root, even if self-issued. A
    // self-issued one whose two common names agree must. For the remaining ones nothing is
    // checked.
    if (commonName.isEmpty()) {
        EXPECT_FALSE(certificate.isRoot()) << name;
    } else if (record.value("selfIssued").toBool() && commonName == record.value("issuerCN").toString()) {
        EXPECT_TRUE(certificate.isRoot()) << name;
    }
}

} // namespace CertTests

namespace CertTests {

bool emptyUserToken(KeyStoreModel &model)
{
    // Collects ids instead of row numbers, because removing an entry shifts the rows behind it.
    const auto tokenRows = [&model] {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            if (model.data(index, KeyStoreModel::TypeRole).toInt() == KeyStoreModel::SmartCard)
                ids.append(model.data(index, KeyStoreModel::EntryIdRole).toString());
        }
        return ids;
    };
    for (const QString &id : tokenRows())
        model.removeCertificate(id);
    // Removal may reach the model later, so the rows are read afresh until none is left or the
    // time is up.
    return spinUntil([&] { return tokenRows().isEmpty(); }, StoreLoadTimeoutMs);
}

} // namespace CertTests
