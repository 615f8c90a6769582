// The pelto method's state for one user as a settings or login page shows it: the certificates
// that the identity service's client offers, the method-wide limit of failed attempts and the
// user's count. Reads go to the authentication daemon's "pelto" method.
#pragma once

#include <factor-settings-base.h>

#include <QStringList>

class Q_DECL_EXPORT SettingsPelto : public FactorSettingsBase {
    Q_OBJECT
    Q_PROPERTY(QStringList certList READ certList NOTIFY certListChanged)
    Q_PROPERTY(bool certListIsUpdating READ certListIsUpdating NOTIFY certListIsUpdatingChanged)
    Q_PROPERTY(int maxAttempts READ maxAttempts NOTIFY maxAttemptsChanged)
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(int currentAttempts READ currentAttempts NOTIFY currentAttemptsChanged)
public:
    enum InputRequest {
        EnterPasswordOrPinWithoutConnection = 0,
        Connecting = 1,
        EnterPasswordOrPin = 2,
    };
    Q_ENUM(InputRequest)

    enum ResultCode {
        Success = 0,
        BadPassword = 1,
        EncryptedPartitionLocked = 2,
        CannotStartClient = 3,
        CannotConnectClient = 4,
        CannotCommunicateClient = 5,
        UserLocked = 6,
        TooManyAttempts = 7,
        TooManyAttemptsWithoutDeleted = 8,
        NoUsbDevice = 9,
        ConnectionError = 10,
        AuthFailed = 11,
        BadDefaultCert = 12,
        UserCannotUnlock = 13,
        ErrAuthType = 14,
    };
    Q_ENUM(ResultCode)

    explicit SettingsPelto(QObject *parent = nullptr);
    ~SettingsPelto() override;

    QStringList certList() const;
    bool certListIsUpdating() const;
    int maxAttempts() const;
    uint uid() const;
    void setUid(uint uid);
    int currentAttempts() const;

    Q_INVOKABLE void updateCertList();

    void handleOptionChanged(uint uid, const QString &key, const QVariant &value) override;

Q_SIGNALS:
    void certListChanged();
    void certListIsUpdatingChanged();
    void maxAttemptsChanged();
    void currentAttemptsChanged();
    void uidChanged();

private:
    void updateCerts(const QVariant &value);

    QStringList m_certList;
    bool m_certListIsUpdating = true;
    uint m_uid = 0;
};
