/*
 * Gives QML the face of an authentication dialog: each getter reads a field of d, and each call is
 * passed on to it. The change signals are declared in this class but emitted by d, which stores a
 * new value before it emits.
 */
#include "AuthUiClient.h"

#include "AuthUiClientPrivate.h"

AuthUiClient::AuthUiClient(QObject *parent)
    : QObject(parent)
    , d(new AuthUiClientPrivate(this))
{
}

// d was made as a QObject child of this object, so the base destructor deletes it.
AuthUiClient::~AuthUiClient() = default;

uint AuthUiClient::uid() const
{
    return d->uid;
}

void AuthUiClient::setUid(uint uid)
{
    d->setUid(uid);
}

uint AuthUiClient::pid() const
{
    return d->pid;
}

QString AuthUiClient::userLogin() const
{
    return d->userLogin;
}

bool AuthUiClient::emergency() const
{
    return d->emergency;
}

bool AuthUiClient::showMainPage() const
{
    return d->showMainPage;
}

bool AuthUiClient::checkInProgress() const
{
    return d->checkInProgress;
}

QString AuthUiClient::textForButton() const
{
    return d->textForButton;
}

AuthUiPart *AuthUiClient::prePart() const
{
    return d->prePart;
}

AuthUiPart *AuthUiClient::mainPart() const
{
    return d->mainPart;
}

void AuthUiClient::cancel()
{
    d->cancel();
}

void AuthUiClient::setResponse(const QVariantMap &response, bool mainPage)
{
    d->setResponse(response, mainPage);
}

// An answer without a page flag counts as one from the main page.
void AuthUiClient::setResponse(const QVariantMap &response)
{
    d->setResponse(response, true);
}

void AuthUiClient::mainPageAbandoned()
{
    d->mainPageAbandoned();
}
