#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class AuthUiClientPrivate;
class AuthUiPart;

/// The object behind an authentication dialog (login, unlock or confirmation screen): it registers
/// with the authentication daemon for one user and shows each step the daemon sends in its two
/// page areas, the pre part and the main part.
class AuthUiClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(uint pid READ pid NOTIFY pidChanged)
    Q_PROPERTY(QString userLogin READ userLogin NOTIFY userLoginChanged)
    Q_PROPERTY(bool emergency READ emergency NOTIFY emergencyChanged)
    Q_PROPERTY(bool showMainPage READ showMainPage NOTIFY showMainPageChanged)
    Q_PROPERTY(bool checkInProgress READ checkInProgress NOTIFY checkInProgressChanged)
    Q_PROPERTY(QString textForButton READ textForButton NOTIFY textForButtonChanged)
    Q_PROPERTY(AuthUiPart *prePart READ prePart NOTIFY prePartChanged)
    Q_PROPERTY(AuthUiPart *mainPart READ mainPart NOTIFY mainPartChanged)

public:
    /// Outcomes a dialog shows; the client itself uses AuthServiceUnavailable while the daemon is gone.
    enum State {
        Success = 0,
        AuthServiceUnavailable = 1,
        FactorPageUnavailable = 2,
        NoAuthUi = 3,
        InternalError = 4,
        EncryptedDeviceUnlocked = 5,
        EncryptedDeviceUnlockFailed = 6,
        EncryptedDeviceCannotUpdatePassword = 7,
        CannotUnlockEncryptedDevice = 8,
        Incognito = 9,
    };
    Q_ENUM(State)

    /// Connects to the daemon's socket; a process that cannot reach it ends with exit status 1.
    explicit AuthUiClient(QObject *parent = nullptr);
    ~AuthUiClient() override;

    uint uid() const;
    /// Registers the dialog with the daemon for the user; 0 registers nothing.
    void setUid(uint uid);
    uint pid() const;
    QString userLogin() const;
    bool emergency() const;
    bool showMainPage() const;
    bool checkInProgress() const;
    QString textForButton() const;
    AuthUiPart *prePart() const;
    AuthUiPart *mainPart() const;

    Q_INVOKABLE void cancel();
    /// Sends the user's answer; one from the main page goes after an empty answer for the pre page
    /// when the two parts show different info objects.
    Q_INVOKABLE void setResponse(const QVariantMap &response, bool mainPage);
    Q_INVOKABLE void setResponse(const QVariantMap &response);
    Q_INVOKABLE void mainPageAbandoned();

Q_SIGNALS:
    void uidChanged();
    void pidChanged();
    void userLoginChanged();
    void emergencyChanged();
    void showMainPageChanged();
    void checkInProgressChanged();
    void textForButtonChanged();
    void prePartChanged();
    void mainPartChanged();
    void luksDeviceReady();
    void nextMethod();

private:
    friend class AuthUiClientPrivate;
    AuthUiClientPrivate *d;
};
