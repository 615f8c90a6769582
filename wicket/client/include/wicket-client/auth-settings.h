#pragma once

#include "wicket-client-global.h"

#include <QObject>
#include <QString>

class AuthSettingsPrivate;

/// One user's authentication settings as the worker method keeps them: the last login date.
class WICKET_CLIENT_EXPORT AuthSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(QString lastLoginDate READ lastLoginDate NOTIFY lastLoginDateChanged)
public:
    explicit AuthSettings(QObject *parent = nullptr);
    ~AuthSettings() override;

    uint uid();
    void setUid(uint uid);
    /// Asked of the daemon on every read.
    QString lastLoginDate();

Q_SIGNALS:
    void uidChanged();
    void lastLoginDateChanged();

private:
    AuthSettingsPrivate *d_ptr;
};
