/*
 * Holds a signature's result and hands out its key as one child object, the same on every call.
 */
#include "SecureMessageSignature.h"

SecureMessageSignature::SecureMessageSignature(QObject *parent)
    : QObject(parent)
{
}

SecureMessageSignature::SecureMessageSignature(const QCA::SecureMessageSignature &signature, QObject *parent)
    : QObject(parent)
    , m_signature(signature)
    , m_key(new SecureMessageKey(signature.key(), this))
{
}

SecureMessageKey *SecureMessageSignature::key()
{
    // Null only after the default constructor; the key then comes from an empty signature.
    if (!m_key)
        m_key = new SecureMessageKey(m_signature.key(), this);
    return m_key;
}
