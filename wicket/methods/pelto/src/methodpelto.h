// The external identity service method: hands the user's password, or a certificate and its PIN,
// to the identity service's client, which it runs per user in firejail and reaches over a private
// peer D-Bus connection, and counts the user's failed attempts.
#pragma once

#include <libwicketd/wicketplugininterface.h>

class MethodPeltoPrivate;

class MethodPelto : public WicketPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.zyl.auth.pelto" FILE "pelto.json")
    Q_INTERFACES(WicketPluginInterface)
public:
    explicit MethodPelto(QObject *parent = nullptr);
    ~MethodPelto() override;

    QString name() const override;
    QVariantMap defaultOptions(uint uid) const override;
    QVariant getOption(uint uid, const QString &key) override;
    ValidationScope getOptionsValidations(uint uid) const override;
    AuthUiPages pages() const override;
    int types() const override;
    QString getErrorMessage(int code) const override;
    void reset() override;
    void authenticate(uint uid, const QVariantMap &params) override;
    bool isAvailable(uint uid) override;
    void handleUserSessionTriggered(uint uid, bool started, bool flag) override;
    bool canHandleError() const override;
    QString getAuthData(const QVariantMap &params) override;
    int increaseAttempts(uint uid) override;
    int getAttempts(uint uid) override;
    void resetAttempts(uint uid) override;

private:
    friend class MethodPeltoPrivate;
    MethodPeltoPrivate *d;
};
