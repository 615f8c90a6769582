#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QtCrypto>

class CrlManager;

/// Decides whether the push server may be trusted: which TLS errors of the handshake may be ignored,
/// and after the handshake a strict host-name match and a chain validation against revocation lists.
class Validator : public QObject {
    Q_OBJECT
public:
    /// The QCA provider of the build, used for every certificate and CRL import.
    static QString defaultProvider();
    static const QMap<QCA::Validity, QString> validityTexts;
    static QString validityText(QCA::Validity validity);

    /// Trusts the system store and keeps its CRLs below the daemon's state folder.
    explicit Validator(QObject *parent = nullptr);
    /// Takes the trusted collection, the CRL manager (adopted as a child) and the QCA provider.
    Validator(const QCA::CertificateCollection &trusted, CrlManager *crlManager, const QString &provider,
              QObject *parent = nullptr);

    void setConnectionValidation(bool on) { m_connectionValidation = on; }
    void setCrlValidation(bool on) { m_crlValidation = on; }
    void setOcspValidation(bool on) { m_ocspValidation = on; }
    void setHostNameValidationLevel(int level) { m_hostNameLevel = level; }
    void setCrlUpdateInterval(quint32 seconds);

    bool acceptableErrors(const QList<QSslError> &errors) const;
    void validate(const QSslCertificate &peer, const QString &host, const QList<QSslCertificate> &peerChain);

    CrlManager *crlManager() const { return m_crlManager; }

signals:
    void chainValidationComplete(bool result);

public slots:
    void finishValidation();
    void validationCanNotBeFinished();

private:
    void connectManager();
    bool matchHostName(const QSslCertificate &peer, const QString &host) const;
    void validateChain(const QList<QSslCertificate> &peerChain);
    QList<QCA::Certificate> buildChain(const QList<QSslCertificate> &peerChain);
    void clearChain() { m_chain.clear(); }

    QCA::Initializer m_qca;
    const QString m_provider;
    CrlManager *m_crlManager;
    bool m_connectionValidation = true;
    bool m_crlValidation = true;
    bool m_ocspValidation = true;
    int m_hostNameLevel = 1;
    QCA::CertificateCollection m_trusted;
    QList<QCA::Certificate> m_chain;
};
