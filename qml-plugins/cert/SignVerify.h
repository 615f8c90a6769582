#pragma once

#include "Certificate.h"
#include "KeyStoreEntry.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QtCrypto>
#include <chrono>

/// Signs a document's hash with a key-store entry's RSA key into a signature file, and checks such a
/// signature with the same entry. A token's PIN is asked from QML through `getPin`.
class SignVerify : public QObject {
    Q_OBJECT
    Q_PROPERTY(Certificate *ceritficate READ ceritficate NOTIFY ceritficateChanged)
    Q_PROPERTY(int error READ error NOTIFY errorChanged)
public:
    enum Error { NoError = 0, ErrorFileNotOpened = 1, ErrorNotFoundCmsFile = 2, ErrorSign = 3, ErrorVerify = 4 };
    Q_ENUM(Error)
    enum Mode { SignMode = 0, VerifyMode = 1 };
    Q_ENUM(Mode)

    /// How long signing, verification and the PIN answer wait before they run.
    struct Delays {
        std::chrono::milliseconds sign{3000};
        std::chrono::milliseconds verify{1000};
        std::chrono::milliseconds pin{1000};
    };

    explicit SignVerify(QObject *parent = nullptr);
    SignVerify(const Delays &delays, QObject *parent = nullptr);
    ~SignVerify() override;

    Certificate *ceritficate() const { return m_ceritficate; }
    int error() const { return m_error; }

    /// The text that is signed for the data: the hexadecimal SHA-256 of its SHA-256 digest.
    static QByteArray signedText(const QByteArray &data);

    Q_INVOKABLE void sign(const QByteArray &rawDataFile, const QString &filePathSig, KeyStoreEntry *key);
    Q_INVOKABLE void verify(const QByteArray &rawDataFile, const QString &filePathSig, KeyStoreEntry *key);
    Q_INVOKABLE void pinRejected();
    Q_INVOKABLE void pinAccepted(const QString &pin);

public slots:
    void setError(int error);
    void setCeritficate(Certificate *ceritficate);

signals:
    void signSuccess();
    void verifySuccess();
    void getPin();
    void errorChanged();
    void ceritficateChanged();

private slots:
    void eventReady(int id, const QCA::Event &e);

private:
    void signNow(const QByteArray &data, const QString &path, KeyStoreEntry *key);
    void verifyNow(const QByteArray &data, const QString &path, KeyStoreEntry *key);

    QCA::EventHandler m_eventHandler;
    int m_eventId = 0;
    QCA::SecureArray m_pin;
    int m_error = NoError;
    Certificate *m_ceritficate = nullptr;
    Delays m_delays;
};
