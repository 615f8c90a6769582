/*
 * Makes a test certificate authority once per process by running a script, then reads its files
 * anew at each request and hands them out as Qt or QCA objects. The CRL port is picked first,
 * because the script receives it and the CRL server must later listen on that same port. That
 * server is a separate process, started on demand, and its log file is what the request count
 * comes from.
 */
#include "tests/PushTestPki.h"

#include "support/WaitFor.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtCrypto>
#include <csignal>
#include <stdexcept>

namespace PushTest {

namespace {

quint16 freeLocalPort()
{
    // Port 0 lets the system choose. The probe closes on return, which frees the port for the CRL
    // server to bind later.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port on 127.0.0.1");
    return probe.serverPort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace

PushTestPki &PushTestPki::instance()
{
    static PushTestPki pki;
    return pki;
}

PushTestPki::PushTestPki()
    : m_crlPort(freeLocalPort())
{
    const auto made =
        TestSupport::Process::run({PUSH_TEST_PKI_SCRIPT, (m_dir / "pki").string(), std::to_string(m_crlPort)});
    // Throwing here leaves the static in instance() unconstructed, so the next call to it runs the
    // script again.
    if (made.exitCode != 0)
        throw std::runtime_error("make-push-test-pki failed: " + made.err);
}

QString PushTestPki::path(const QString &file) const
{
    return QString::fromStdString((m_dir / "pki").string()) + QLatin1Char('/') + file;
}

QSslCertificate PushTestPki::root() const
{
    return certificate(QStringLiteral("root"));
}

QSslCertificate PushTestPki::certificate(const QString &name) const
{
    return QSslCertificate(readFile(path(name + QStringLiteral(".pem"))));
}

QSslKey PushTestPki::key(const QString &name) const
{
    // QSslKey takes the algorithm from its caller, so the keys have to be EC; another kind would
    // come out as a null key.
    return QSslKey(readFile(path(name + QStringLiteral(".key"))), QSsl::Ec);
}

QList<QSslCertificate> PushTestPki::chain(const QString &name) const
{
    return {certificate(name), root()};
}

QString PushTestPki::crlUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/root.crl").arg(m_crlPort);
}

void PushTestPki::trustRootInTls() const
{
    // Changes the process-wide default, which a socket picks up when it is created; sockets that
    // already exist keep their own configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({root()});
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QCA::CertificateCollection PushTestPki::trustedRoots(const QString &provider) const
{
    QCA::CertificateCollection trusted;
    // PEM text carries the certificate over, since Qt and QCA each have a certificate type of
    // their own.
    trusted.addCertificate(QCA::Certificate::fromPEM(QString::fromLatin1(root().toPem()), nullptr, provider));
    return trusted;
}

bool PushTestPki::startCrlServer()
{
    if (m_crlServer && m_crlServer->running())
        return true;
    TestSupport::Process::Options options;
    // http.server serves its working directory, so www/root.crl appears as /root.crl, the path
    // crlUrl() names.
    options.workingDirectory = (m_dir / "pki" / "www").string();
    m_crlServer = std::make_unique<TestSupport::Process>(
        std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                 std::to_string(m_crlPort)},
        options, (m_dir / "http.out").string(), (m_dir / "http.log").string());
    return TestSupport::waitFor(
        [this] {
            // Only connects and sends no request, so these attempts add nothing to crlRequests().
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_crlPort);
            return probe.waitForConnected(100);
        },
        std::chrono::seconds(30));
}

void PushTestPki::stopCrlServer()
{
    if (m_crlServer)
        m_crlServer->stop(SIGTERM);
    m_crlServer.reset();
}

int PushTestPki::crlRequests() const
{
    QFile log(QString::fromStdString((m_dir / "http.log").string()));
    // A log that cannot be opened, as before the first start, counts as no requests.
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count("GET /"));
}

} // namespace PushTest
