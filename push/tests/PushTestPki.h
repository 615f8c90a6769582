#pragma once

#include "support/Process.h"
#include "support/TempDir.h"

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <memory>

namespace QCA {
class CertificateCollection;
}

namespace PushTest {

/// The push tests' PKI, made once per test process with the openssl CLI: the root "Test Root" and
/// the server certificates "good", "revoked", "wrongname", "wildcard" and "expired", each naming
/// the CRL at http://127.0.0.1:<crlPort()>/root.crl.
class PushTestPki {
public:
    static PushTestPki &instance();

    QString path(const QString &file) const;
    QSslCertificate root() const;
    QSslCertificate certificate(const QString &name) const;
    QSslKey key(const QString &name) const;
    /// The server's certificate followed by the root, as a server sends it.
    QList<QSslCertificate> chain(const QString &name) const;
    quint16 crlPort() const { return m_crlPort; }
    QString crlUrl() const;
    /// Makes the root the only authority the process's TLS sockets trust.
    void trustRootInTls() const;
    /// The root alone, as the push client's certificate checks take their authorities.
    QCA::CertificateCollection trustedRoots(const QString &provider) const;

    /// Serves www/root.crl with python3's http.server on crlPort(); waits until it answers.
    bool startCrlServer();
    void stopCrlServer();
    /// How many requests for the CRL the server logged since the process began.
    int crlRequests() const;

private:
    PushTestPki();

    TestSupport::TempDir m_dir{"push-pki"};
    quint16 m_crlPort = 0;
    std::unique_ptr<TestSupport::Process> m_crlServer;
};

} // namespace PushTest
