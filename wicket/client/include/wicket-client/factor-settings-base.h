#pragma once

#include "wicket-client.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class FactorSettingsBasePrivate;

/// Base of the settings objects of one authentication method: reads, changes and acts on the
/// method's per-user options through the process-wide settings client, and hands every option
/// change that the daemon reports for the method to `handleOptionChanged`.
class WICKET_CLIENT_EXPORT FactorSettingsBase : public QObject {
    Q_OBJECT
public:
    FactorSettingsBase(QObject *parent, const QString &methodName);
    ~FactorSettingsBase() override;

    /// The option's value, asked of the daemon and waited for; invalid when the call fails.
    QVariant getOption(uint uid, const QString &key) const;
    /// Sends a change; an accepted one comes back through `handleOptionChanged`.
    void setOption(uint uid, const QString &key, const QVariant &value);
    /// Runs an action of the method; `callback` gets its answer, invalid when the call fails.
    void doAction(uint uid, const QString &name, const QVariantMap &params, ValueCallBack callback) const;

    /// Called for every option change that the daemon reports for the method; does nothing here.
    virtual void handleOptionChanged(uint uid, const QString &key, const QVariant &value);

private:
    FactorSettingsBasePrivate *d_ptr;
};
