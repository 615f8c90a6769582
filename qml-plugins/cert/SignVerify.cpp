/*
 * Signs and checks data with RSA over a hash text, each after a delay on the event loop. sign and
 * verify keep their arguments for signNow and verifyNow, which report through signSuccess or
 * verifySuccess, or through the error property. When the library asks for a password, eventReady
 * sends the held PIN or emits getPin, and pinAccepted or pinRejected then answers the event
 * recorded in m_eventId. The PIN stays held for later operations until a signing attempt yields no
 * signature.
 */
#include "SignVerify.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

namespace {

QCA::PrivateKey privateKeyOf(KeyStoreEntry *key)
{
    return key ? key->data()->keyBundle().privateKey() : QCA::PrivateKey();
}

} // namespace

SignVerify::SignVerify(QObject *parent)
    : SignVerify(Delays{}, parent)
{
}

SignVerify::SignVerify(const Delays &delays, QObject *parent)
    : QObject(parent)
    , m_eventHandler(this)
    , m_ceritficate(new Certificate(this))
    , m_delays(delays)
{
    connect(&m_eventHandler, &QCA::EventHandler::eventReady, this, &SignVerify::eventReady);
    m_eventHandler.start();
}

SignVerify::~SignVerify()
{
    delete m_ceritficate;
}

void SignVerify::setError(int error)
{
    // A repeat of the same error emits nothing: a listener hears of a second equal failure only if
    // the error was set to another value in between.
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void SignVerify::setCeritficate(Certificate *ceritficate)
{
    if (ceritficate == m_ceritficate)
        return;
    // This object takes ownership. The old certificate is deleted before the signal goes out, so
    // no pointer to it may be kept.
    if (ceritficate)
        ceritficate->setParent(this);
    delete m_ceritficate;
    m_ceritficate = ceritficate;
    emit ceritficateChanged();
}

QByteArray SignVerify::signedText(const QByteArray &data)
{
    // Data of any length gives 64 ASCII characters: hashToString hashes the 32-byte digest once
    // more and writes that hash as hex. An empty result means that no digest came out.
    QCA::Hash hash(QStringLiteral("sha256"));
    hash.update(data);
    const QCA::MemoryRegion digest = hash.final();
    return digest.isEmpty() ? QByteArray() : hash.hashToString(digest).toUtf8();
}

void SignVerify::sign(const QByteArray &rawDataFile, const QString &filePathSig, KeyStoreEntry *key)
{
    // The entry may be deleted during the delay; the pointer then reads null and signNow reports
    // ErrorSign. rawDataFile is the content to sign, not a path.
    QPointer<KeyStoreEntry> guarded(key);
    QTimer::singleShot(m_delays.sign, this,
                       [this, rawDataFile, filePathSig, guarded] { signNow(rawDataFile, filePathSig, guarded); });
}

void SignVerify::verify(const QByteArray &rawDataFile, const QString &filePathSig, KeyStoreEntry *key)
{
    QPointer<KeyStoreEntry> guarded(key);
    QTimer::singleShot(m_delays.verify, this,
                       [this, rawDataFile, filePathSig, guarded] { verifyNow(rawDataFile, filePathSig, guarded); });
}

void SignVerify::signNow(const QByteArray &data, const QString &path, KeyStoreEntry *key)
{
    const QCA::PrivateKey privateKey = privateKeyOf(key);
    if (privateKey.isNull()) {
        setError(ErrorSign);
        return;
    }
    const QByteArray text = signedText(data);
    if (text.isEmpty()) {
        qDebug() << "Hash calculation error during signing.";
        setError(ErrorSign);
        return;
    }
    QCA::RSAPrivateKey rsa = privateKey.toRSA();
    // EMSA3_Raw pads the text as it is, without hashing it again or naming a hash, so verifyNow
    // has to use the same scheme.
    rsa.startSign(QCA::EMSA3_Raw, QCA::DefaultFormat);
    rsa.update(text);
    const QByteArray signature = rsa.signature();
    if (signature.isEmpty()) {
        qDebug() << "Error sign";
        setError(ErrorSign);
        // With the held PIN dropped, the next password event asks for it anew through getPin.
        m_pin = QCA::SecureArray();
        return;
    }
    // Written whole or not at all: a signature file that is cut short would never verify.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(signature) != signature.size() || !file.commit()) {
        qWarning().noquote() << "could not write the signature file" << path;
        setError(ErrorFileNotOpened);
        return;
    }
    emit signSuccess();
}

void SignVerify::verifyNow(const QByteArray &data, const QString &path, KeyStoreEntry *key)
{
    if (!key) {
        setError(ErrorVerify);
        return;
    }
    QFile file(path);
    // Opened before the private key is looked at, so a missing file gives ErrorNotFoundCmsFile
    // even when the entry has no usable key.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "could not open CMS file";
        setError(ErrorNotFoundCmsFile);
        return;
    }
    const QCA::PrivateKey privateKey = privateKeyOf(key);
    if (privateKey.isNull()) {
        setError(ErrorVerify);
        return;
    }
    // The public key is derived from the entry's private key, not from its certificate, so an
    // entry without a private key cannot verify.
    QCA::RSAPublicKey rsa = privateKey.toRSA().toPublicKey().toRSA();
    rsa.startVerify(QCA::EMSA3_Raw, QCA::DefaultFormat);
    const QByteArray text = signedText(data);
    if (text.isEmpty()) {
        qDebug() << "Hash calculation error during verification.";
        setError(ErrorVerify);
        return;
    }
    rsa.update(text);
    if (!rsa.validSignature(file.readAll())) {
        qDebug() << "Error verify";
        setError(ErrorVerify);
        return;
    }
    const QCA::CertificateChain chain = key->data()->keyBundle().certificateChain();
    if (!chain.isEmpty())
        setCeritficate(new Certificate(chain.first()));
    emit verifySuccess();
}

void SignVerify::eventReady(int id, const QCA::Event &e)
{
    if (e.isNull() || e.type() != QCA::Event::Password) {
        // Refused rather than ignored, so that the asker is not left waiting for an answer.
        m_eventHandler.reject(id);
        return;
    }
    m_eventId = id;
    if (!m_pin.isEmpty()) {
        m_eventHandler.submitPassword(id, m_pin);
        return;
    }
    emit getPin();
}

void SignVerify::pinAccepted(const QString &pin)
{
    m_pin = QCA::SecureArray(pin.toLocal8Bit());
    QTimer::singleShot(m_delays.pin, this, [this] { m_eventHandler.submitPassword(m_eventId, m_pin); });
}

void SignVerify::pinRejected()
{
    m_eventHandler.reject(m_eventId);
}
