/*
 * Answers the crypto library's requests with values stored beforehand. The setters fill the store,
 * the library's signal reaches qcaEventReady, decide picks the value that fits the event's type
 * and empties the store, and qcaEventReady submits the pick. The mutex guards the stored values
 * and the last event's id, which reject uses to refuse that event.
 */
#include "QcaHandler.h"

#include "QcaExtensions.h"

#include <QDebug>
#include <QMutexLocker>

QcaHandler::QcaHandler(QObject *parent)
    : QObject(parent)
    // A child, so that moving the handler to its thread moves the event handler too.
    , m_eventHandler(this)
{
}

void QcaHandler::start()
{
    // Connected before the handler starts, so that no event arrives without a receiver.
    connect(&m_eventHandler, &QCA::EventHandler::eventReady, this, &QcaHandler::qcaEventReady);
    m_eventHandler.start();
}

void QcaHandler::setKeyStoreId(const QString &keyStoreId)
{
    QMutexLocker locker(&m_mutex);
    if (m_keyStoreId != keyStoreId)
        m_keyStoreId = keyStoreId;
}

void QcaHandler::setEntryName(const QString &entryName)
{
    QMutexLocker locker(&m_mutex);
    if (m_entryName != entryName)
        m_entryName = entryName;
}

void QcaHandler::setPassword(const QCA::SecureArray &password)
{
    QMutexLocker locker(&m_mutex);
    if (!(m_password == password))
        m_password = password;
}

void QcaHandler::reject()
{
    QMutexLocker locker(&m_mutex);
    // m_rejected starts true and turns false with each non-null event, so a call before the first
    // event does nothing.
    if (m_rejected)
        return;
    m_eventHandler.reject(m_eventId);
    m_rejected = true;
}

void QcaHandler::clear()
{
    QMutexLocker locker(&m_mutex);
    clearLocked();
}

// The caller holds m_mutex, which is not recursive: decide would deadlock if it called clear()
// instead.
void QcaHandler::clearLocked()
{
    m_keyStoreId.clear();
    m_entryName.clear();
    m_password = QCA::SecureArray();
}

QcaHandler::Answer QcaHandler::decide(int id, bool isNull, int source, int type)
{
    QMutexLocker locker(&m_mutex);
    Answer answer;
    // A null event leaves m_eventId alone, so reject() still refers to the last real one.
    if (isNull) {
        qWarning() << "Event is null";
        clearLocked();
        return answer;
    }
    m_eventId = id;
    m_rejected = false;
    if (source != QCA::Event::KeyStore && source != QCA::Event::Data) {
        qWarning() << "Unexpected Source for Event!";
        clearLocked();
        return answer;
    }
    switch (type) {
    case QcaExtensions::KeyStoreIdEvent:
        if (m_keyStoreId.isEmpty())
            qWarning() << "KeyStore Id is empty!";
        else
            answer = {Answer::KeyStoreId, m_keyStoreId, {}};
        break;
    case QcaExtensions::EntryNameEvent:
        if (m_entryName.isEmpty())
            qWarning() << "Object Id is empty!";
        else
            answer = {Answer::EntryName, m_entryName, {}};
        break;
    case QcaExtensions::PasswordEvent:
        if (m_password.isEmpty())
            qWarning() << "Password is null!";
        else
            answer = {Answer::Password, {}, m_password};
        break;
    default:
        qWarning() << "Unexpected event type";
    }
    // Values that the request did not use go too: with a key store id and a password stored, a
    // type 2 request takes the id and drops the password, so a type 0 request after it finds none.
    clearLocked();
    return answer;
}

void QcaHandler::qcaEventReady(int id, const QCA::Event &event)
{
    const bool isNull = event.isNull();
    const Answer answer = decide(id, isNull, isNull ? 0 : event.source(), isNull ? 0 : event.type());
    switch (answer.kind) {
    case Answer::KeyStoreId:
        QcaExtensions::submitKeyStoreId(m_eventHandler, id, answer.text);
        break;
    case Answer::EntryName:
        QcaExtensions::submitKeyStoreEntryName(m_eventHandler, id, answer.text);
        break;
    case Answer::Password:
        m_eventHandler.submitPassword(id, answer.password);
        break;
    // Nothing is submitted; a non-null event can still be refused through reject().
    case Answer::None:
        break;
    }
}
