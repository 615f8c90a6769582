#pragma once

#include "auth-settings-client.h"
#include "wicket-client_p.h"

#include <QDBusVariant>
#include <QHash>
#include <QStringList>
#include <QVariantMap>
#include <vector>

/// Makes the private part of a settings client.
WICKET_CLIENT_EXPORT WicketClientPrivate *createFunc(WicketClient *client);

/// The working part of `AuthSettingsClient`: the option protocol on the daemon's Settings object,
/// the selected user's options and the factor list with its rules.
class WICKET_CLIENT_EXPORT AuthSettingsClientPrivate : public WicketClientPrivate {
    Q_OBJECT
public:
    /// One factor of one service, with the selected user's state of it.
    struct Factor {
        QString service;
        QString name;
        QString title;
        /// In the user's chosen list of the service, as the daemon last announced it.
        bool enabled = false;
        /// The choice to save; differs from `enabled` only until the daemon answers a change.
        bool chosen = false;
        /// In the user's disabled factors.
        bool disabled = false;
    };

    explicit AuthSettingsClientPrivate(AuthSettingsClient *q);

    QVariant getOption(const QString &name);
    QVariant getUserOption(uint uid, const QString &name);
    QVariantMap getUserOptions(uint uid, const QStringList &names);
    bool setUserOption(uint uid, const QString &name, const QVariant &value);

    void setupConnection();
    void setUidInternal(uint uid);
    void setShowNotificationsInternal(bool show);
    void setIsMultiFactorable(bool multiFactorable);
    void setIsUserSettable(bool settable);
    void updateShowNotifications(bool show);
    void updateIsMultiFactorable(bool multiFactorable);
    void updateIsUserSettable(bool settable);
    void updateUserWarning(const QString &warning);

    void getAvailableServiceFactors();
    void getPublicFactors();
    void updateChosenFactors();
    bool factorIsChosen(const QString &service, const QString &name) const;
    bool canTriggerFactor(int row);
    void triggerFactorInternal(int row);
    void triggerUnlockFactor(const QString &name);
    void saveFactorsInternal();

    uint m_uid = 0;
    QStringList m_availableServices;
    QHash<QString, QStringList> m_chosenFactors;
    QStringList m_disabledFactors;
    std::vector<Factor> m_factors;
    FactorListModel m_factorModel;
    std::vector<int> m_rows;
    QHash<QString, int> m_rowByName;
    bool m_showNotifications = false;
    bool m_isMultiFactorable = false;
    bool m_isUserSettable = true;
    bool m_canSwitchToUser = false;
    QString m_userWarning;
    uint m_enabledLoginFactors = 0;

public Q_SLOTS:
    void handleUserOptionChanged(uint uid, const QString &key, const QDBusVariant &value);
    void handleOptionChanged(const QString &key, const QDBusVariant &value);

private:
    AuthSettingsClient *q() const;
};
