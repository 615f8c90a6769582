#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QtCrypto>

/// Answers the crypto library's questions during key-store writes, removals and key generation
/// (a token's password, the key store to use, the new entry's name) from values that the code
/// starting the operation stores just before it. Each stored answer serves one request. Lives in
/// the asker thread; the setters are called from the engine's thread.
class QcaHandler : public QObject {
    Q_OBJECT
public:
    /// What answers an event: which submission to make, with which value.
    struct Answer {
        enum Kind { None, KeyStoreId, EntryName, Password } kind = None;
        QString text;
        QCA::SecureArray password;
    };

    explicit QcaHandler(QObject *parent = nullptr);

    /// Registers the event handler with the library, from the thread the handler lives in.
    void start();

    void setKeyStoreId(const QString &keyStoreId);
    void setEntryName(const QString &entryName);
    void setPassword(const QCA::SecureArray &password);
    /// Rejects the last event unless it was rejected already.
    void reject();
    void clear();

    /// The decision for an event given as plain values: records the event, takes the stored answer
    /// for its type (warning when there is none) and clears every stored answer.
    Answer decide(int id, bool isNull, int source, int type);

private slots:
    void qcaEventReady(int id, const QCA::Event &event);

private:
    void clearLocked();

    mutable QMutex m_mutex;
    int m_eventId = 0;
    bool m_rejected = true;
    QCA::EventHandler m_eventHandler;
    QString m_keyStoreId;
    QString m_entryName;
    QCA::SecureArray m_password;
};
