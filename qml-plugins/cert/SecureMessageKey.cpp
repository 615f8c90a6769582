/*
 * Wraps a message key's certificates for QML on first request and keeps them as children of the
 * key object.
 */
#include "SecureMessageKey.h"

SecureMessageKey::SecureMessageKey(QObject *parent)
    : QObject(parent)
{
}

SecureMessageKey::SecureMessageKey(const QCA::SecureMessageKey &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
{
}

CertificateList SecureMessageKey::x509CertificateChain()
{
    if (!m_filled) {
        // A flag, not the list's emptiness, marks the work as done, so an empty chain is not read
        // again.
        m_filled = true;
        for (const QCA::Certificate &certificate : m_key.x509CertificateChain())
            m_certificates.append(new Certificate(certificate, this));
    }
    return m_certificates;
}

Certificate *SecureMessageKey::x509Certificate()
{
    const CertificateList chain = x509CertificateChain();
    return chain.isEmpty() ? nullptr : chain.first();
}
