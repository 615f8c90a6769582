/*
 * Copies a QCA entry and builds its Certificate at once, choosing the source by the entry's type;
 * the destructor deletes it.
 */
#include "KeyStoreEntry.h"

#include "QcaExtensions.h"

#include <QQmlEngine>

KeyStoreEntry::KeyStoreEntry(QObject *parent)
    : QObject(parent)
{
}

KeyStoreEntry::KeyStoreEntry(const QCA::KeyStoreEntry &entry)
    : m_entry(entry)
{
    if (entry.type() == QCA::KeyStoreEntry::TypeKeyBundle) {
        const QCA::KeyBundle bundle = entry.keyBundle();
        const QCA::CertificateChain chain = bundle.certificateChain();
        // An empty chain has no primary certificate to take, so a blank Certificate stands in.
        // Each branch sets the pointer, which the default constructor leaves null.
        m_certificate = chain.isEmpty() ? new Certificate : new Certificate(chain.primary(), bundle);
    } else if (entry.type() == QCA::KeyStoreEntry::TypeCertificate) {
        m_certificate = new Certificate(entry.certificate());
    } else {
        m_certificate = new Certificate;
    }
    // The entry deletes its certificate: a script that reads it must not collect it too.
    QQmlEngine::setObjectOwnership(m_certificate, QQmlEngine::CppOwnership);
}

KeyStoreEntry::~KeyStoreEntry()
{
    delete m_certificate;
}

QString KeyStoreEntry::name() const
{
    return m_entry.isNull() ? QString() : QcaExtensions::entryName(m_entry);
}
