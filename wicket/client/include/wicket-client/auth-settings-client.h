#pragma once

#include "wicket-client.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QStringList>

class AuthSettingsClientPrivate;

/// The selected user's login factors and listed unlock factors, one row each.
class WICKET_CLIENT_EXPORT FactorListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int loginFactorsCount READ loginFactorsCount NOTIFY loginFactorsCountChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole,
        TitleRole,
        EnabledRole,
        DisabledRole,
        IsUnlockRole,
    };

    /// The parent is the settings client's private part, whose factors the model shows.
    explicit FactorListModel(QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int loginFactorsCount() const;

Q_SIGNALS:
    void loginFactorsCountChanged();

private:
    friend class AuthSettingsClientPrivate;
    const AuthSettingsClientPrivate *owner() const;
};

/// The authentication daemon's settings: daemon-wide options, the options and factors of one
/// selected user, and an authentication client of its own through which they are changed.
class WICKET_CLIENT_EXPORT AuthSettingsClient : public WicketClient {
    Q_OBJECT
    Q_PROPERTY(bool showNotifications READ showNotifications WRITE setShowNotifications NOTIFY showNotificationsChanged)
    Q_PROPERTY(QByteArray token READ token NOTIFY authTokenChanged)
    Q_PROPERTY(uint uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(bool canSwitchToUser READ canSwitchToUser NOTIFY canSwitchToUserChanged)
    Q_PROPERTY(bool isMultiFactorable READ isMultiFactorable WRITE setIsMultiFactorable NOTIFY isMultiFactorableChanged)
    Q_PROPERTY(bool isUserSettable READ isUserSettable WRITE setIsUserSettable NOTIFY isUserSettableChanged)
    Q_PROPERTY(QString userWarning READ userWarning NOTIFY userWarningChanged)
    Q_PROPERTY(QStringList unlockFactors READ unlockFactors NOTIFY unlockFactorsChanged)
    Q_PROPERTY(FactorListModel *factors READ factors NOTIFY unlockFactorsChanged)
public:
    /// The process-wide client, made without a parent on first use and owned by the library.
    static AuthSettingsClient *get();

    /// A client with a peer connection and factor state of its own; most programs want `get`.
    explicit AuthSettingsClient(QObject *parent = nullptr);
    ~AuthSettingsClient() override;

    uint uid() const;
    void setUid(uint uid);
    bool showNotifications() const;
    void setShowNotifications(bool show);
    bool isMultiFactorable() const;
    /// Asks the daemon; the property follows once the daemon announces the change.
    void setIsMultiFactorable(bool multiFactorable);
    bool isUserSettable() const;
    void setIsUserSettable(bool settable);
    bool canSwitchToUser() const;
    QByteArray token() const;
    QString userWarning() const;
    QStringList unlockFactors() const;
    FactorListModel *factors() const;

    Q_INVOKABLE bool canTriggerFactor(int index);
    Q_INVOKABLE void triggerFactor(int index);
    Q_INVOKABLE bool showLastLogin(uint uid);
    Q_INVOKABLE QString lastLoginDate(uint uid);
    Q_INVOKABLE bool hasFactor(const QString &name);
    Q_INVOKABLE bool hasEnabledFactor(const QString &name);
    Q_INVOKABLE bool hasChosenFactor(const QString &name);
    Q_INVOKABLE void triggerUnlockFactor(const QString &name);

Q_SIGNALS:
    void challengeChanged();
    void authTokenChanged();
    void showNotificationsChanged();
    void uidChanged();
    void canSwitchToUserChanged();
    void isMultiFactorableChanged();
    void isUserSettableChanged();
    void userWarningChanged();
    void unlockFactorsChanged();

private:
    AuthSettingsClientPrivate *d();
    const AuthSettingsClientPrivate *d() const;
};
