#pragma once

#include "Certificate.h"

#include <QObject>
#include <QtCrypto>

Q_DECLARE_METATYPE(QCA::KeyStoreEntry *)

/// One entry of a key store (a certificate or a key bundle), owning the `Certificate` made from it.
class KeyStoreEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QCA::KeyStoreEntry *data READ data CONSTANT)
    Q_PROPERTY(Certificate *certificate READ certificate CONSTANT)
public:
    explicit KeyStoreEntry(QObject *parent = nullptr);
    explicit KeyStoreEntry(const QCA::KeyStoreEntry &entry);
    ~KeyStoreEntry() override;

    /// The entry's name as the user reads it; empty for a null entry, whose name QCA cannot read.
    QString name() const;
    /// The held entry, valid as long as this object lives.
    QCA::KeyStoreEntry *data() { return &m_entry; }
    Certificate *certificate() const { return m_certificate; }

private:
    QCA::KeyStoreEntry m_entry;
    Certificate *m_certificate = nullptr;
};
