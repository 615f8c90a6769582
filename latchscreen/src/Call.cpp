/*
 * Forwards each public call to the CallPrivate object, which holds the call's state and does the
 * work.
 */
#include "Call.h"

#include "CallPrivate.h"

namespace Talvor {

Call::Call(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<CallPrivate>(this))
{
}

Call::~Call()
{
    // Runs while this object and its private part are both still whole, before d is deleted.
    d->shutDown();
}

Call::Status Call::status() const
{
    return d->status();
}

bool Call::speakerEnabled() const
{
    return d->speakerEnabled();
}

void Call::makeCall(const QString &phoneNumber)
{
    d->makeCall(phoneNumber);
}

void Call::endCall()
{
    d->endCall();
}

bool Call::calling() const
{
    return d->calling();
}

void Call::enableSpeaker()
{
    d->enableSpeaker();
}

void Call::disableSpeaker()
{
    d->disableSpeaker();
}

void Call::toggleSpeaker()
{
    d->toggleSpeaker();
}

} // namespace Talvor
