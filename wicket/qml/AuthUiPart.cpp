/*
 * Exposes one page area to QML by reading the fields of d, which changes them and emits this
 * class's signals.
 */
#include "AuthUiPart.h"

#include "AuthUiPartPrivate.h"

// With a null client nothing drives the part, so its getters keep returning the initial values.
AuthUiPart::AuthUiPart(QObject *parent)
    : AuthUiPart(nullptr, false, parent)
{
}

AuthUiPart::AuthUiPart(AuthUiClientPrivate *client, bool main, QObject *parent)
    : QObject(parent)
    , d(new AuthUiPartPrivate(this, client, main))
{
}

// d is a QObject child and is deleted by the base destructor.
AuthUiPart::~AuthUiPart() = default;

QQmlComponent *AuthUiPart::factor() const
{
    return d->factor;
}

QObject *AuthUiPart::info() const
{
    return d->info;
}

int AuthUiPart::state() const
{
    return d->state;
}

int AuthUiPart::resultCode() const
{
    return d->resultCode;
}

QVariantMap AuthUiPart::params() const
{
    return d->params;
}
