// The login-curfew authentication method: refuses a user outside a lifetime, a set of weekdays and
// a daily window, and while a permanent or temporary lock holds. It asks the user nothing.
#pragma once

#include <libwicketd/wicketplugininterface.h>

#include <QDateTime>

#include <functional>

class MethodLoginCurfewPrivate;

class MethodLoginCurfew : public WicketPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.zyl.auth.logincurfew" FILE "logincurfew.json")
    Q_INTERFACES(WicketPluginInterface)
public:
    using Clock = std::function<QDateTime()>;

    explicit MethodLoginCurfew(QObject *parent = nullptr);
    // The clock gives the present local time; every evaluation reads it once.
    explicit MethodLoginCurfew(Clock clock, QObject *parent = nullptr);
    ~MethodLoginCurfew() override;

    QString name() const override;
    QVariantMap defaultOptions(uint uid) const override;
    QVariant getOption(uint uid, const QString &key) override;
    QVariant setOption(uint uid, const QString &key, const QVariant &value) override;
    ValidationScope getOptionsValidations(uint uid) const override;
    AuthUiPages pages() const override;
    int types() const override;
    QString getErrorMessage(int code) const override;
    bool canSwitchToUser(uint uid) override;
    void authenticate(uint uid, const QVariantMap &params) override;
    void handleUserLocked(uint uid, bool locked, const QString &reason, quint64 value) override;

private:
    friend class MethodLoginCurfewPrivate;
    MethodLoginCurfewPrivate *d;
};
