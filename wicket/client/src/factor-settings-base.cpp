/*
 * Packs option reads, option writes and actions of one method into variant maps and sends them
 * through the AuthSettingsClient. Reads block for the answer, writes ignore it, and actions pass
 * it to the caller's callback. In the other direction, the client's factor signal is filtered and
 * handed to handleOptionChanged for a subclass to act on.
 */
#include "factor-settings-base.h"
#include "factor-settings-base_p.h"

#include "auth-settings-client.h"

namespace {

const QString TypeKey = QStringLiteral("type");
const QString UidKey = QStringLiteral("uid");
const QString NameKey = QStringLiteral("name");
const QString ValueKey = QStringLiteral("value");
const QString ParamsKey = QStringLiteral("params");
const QString GetOptionType = QStringLiteral("get-option");
const QString SetOptionType = QStringLiteral("set-option");
const QString ActionType = QStringLiteral("action");
const QString OptionChangedType = QStringLiteral("option-changed");

} // namespace

FactorSettingsBasePrivate::FactorSettingsBasePrivate(const QString &method)
    : client(AuthSettingsClient::get())
    , method(method)
{
}

FactorSettingsBase::FactorSettingsBase(QObject *parent, const QString &methodName)
    : QObject(parent)
    , d_ptr(new FactorSettingsBasePrivate(methodName))
{
    connect(d_ptr->client, &WicketClient::factorSignal, this, [this](const QString &factor, const QVariantMap &params) {
        // The signal is not limited to this method, so both name and type must match. A map
        // without a type compares as an empty string and is dropped.
        if (factor != d_ptr->method || params.value(TypeKey, QString()) != QVariant(OptionChangedType))
            return;
        handleOptionChanged(params.value(UidKey).toUInt(), params.value(NameKey).toString(), params.value(ValueKey));
    });
}

FactorSettingsBase::~FactorSettingsBase()
{
    delete d_ptr;
}

QVariant FactorSettingsBase::getOption(uint uid, const QString &key) const
{
    const QVariantMap message{{TypeKey, GetOptionType}, {UidKey, uid}, {NameKey, key}};
    // A failed call gives an invalid QVariant, which lastLoginDate, for example, turns into an
    // empty string.
    return d_ptr->client->factorMethodWait(message, d_ptr->method);
}

void FactorSettingsBase::setOption(uint uid, const QString &key, const QVariant &value)
{
    const QVariantMap message{{TypeKey, SetOptionType}, {UidKey, uid}, {NameKey, key}, {ValueKey, value}};
    // With an empty callback, a failed write leaves only the client's warning and the caller is
    // not told.
    d_ptr->client->factorMethod(message, d_ptr->method, {});
}

void FactorSettingsBase::doAction(uint uid, const QString &name, const QVariantMap &params,
                                  ValueCallBack callback) const
{
    const QVariantMap message{{TypeKey, ActionType}, {UidKey, uid}, {NameKey, name}, {ParamsKey, params}};
    d_ptr->client->factorMethod(message, d_ptr->method, callback);
}

void FactorSettingsBase::handleOptionChanged(uint, const QString &, const QVariant &)
{
}
