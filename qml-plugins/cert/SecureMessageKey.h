#pragma once

#include "Certificate.h"

#include <QList>
#include <QObject>
#include <QtCrypto>

using CertificateList = QList<Certificate *>;

/// A signer's or recipient's key of a secure message, its X.509 chain as `Certificate` objects.
class SecureMessageKey : public QObject {
    Q_OBJECT
    Q_PROPERTY(CertificateList x509CertificateChain READ x509CertificateChain CONSTANT)
    Q_PROPERTY(Certificate *x509Certificate READ x509Certificate NOTIFY x509CertificateChanged)
public:
    enum Type { None = 0, PGP = 1, X509 = 2 };
    Q_ENUM(Type)

    explicit SecureMessageKey(QObject *parent = nullptr);
    SecureMessageKey(const QCA::SecureMessageKey &key, QObject *parent = nullptr);

    /// One `Certificate` per certificate of the chain, in chain order, made on first read.
    CertificateList x509CertificateChain();
    /// The chain's first certificate, or null for an empty chain.
    Certificate *x509Certificate();

signals:
    void x509CertificateChanged();

private:
    QCA::SecureMessageKey m_key;
    CertificateList m_certificates;
    bool m_filled = false;
};
