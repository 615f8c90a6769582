#pragma once

#include "SecureMessageKey.h"

#include <QObject>
#include <QtCrypto>

/// The outcome of checking one signature of a secure message, with the signer's key.
class SecureMessageSignature : public QObject {
    Q_OBJECT
    Q_PROPERTY(int identityResult READ identityResult NOTIFY identityResultChanged)
    Q_PROPERTY(SecureMessageKey *key READ key NOTIFY keyChanged)
public:
    enum IdentityResult { Valid = 0, InvalidSignature = 1, InvalidKey = 2, NoKey = 3 };
    Q_ENUM(IdentityResult)

    explicit SecureMessageSignature(QObject *parent = nullptr);
    SecureMessageSignature(const QCA::SecureMessageSignature &signature, QObject *parent = nullptr);

    int identityResult() const { return m_signature.identityResult(); }
    /// The signer's key, made from the signature on first use.
    SecureMessageKey *key();

signals:
    void identityResultChanged();
    void keyChanged();

private:
    QCA::SecureMessageSignature m_signature;
    SecureMessageKey *m_key = nullptr;
};
