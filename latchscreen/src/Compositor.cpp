/*
 * Passes what the scene reads and requests on to CompositorPrivate, which does the bus work.
 * Construction claims the bus name at once, and a changed login uid is stored, translated,
 * recorded and announced in one go.
 */
#include "Compositor.h"

#include "CompositorPrivate.h"

#include <QDir>
#include <talvorapp/Application.h>

namespace Talvor {

Compositor::Compositor(QObject *parent)
    : QObject(parent)
    , d(new CompositorPrivate(this))
{
    d->takeOver();
}

// The private object is a QObject child of this one and is deleted with it.
Compositor::~Compositor() = default;

int Compositor::dsmeState() const
{
    return d->dsmeState();
}

uint Compositor::lastLoginUID() const
{
    return d->lastLoginUid();
}

void Compositor::setLastLoginUID(uint uid)
{
    // The catalogues and the record are both made from the stored uid, so it has to be set first.
    d->setLastLoginUid(uid);
    d->updateTranslator();
    d->writeLastLoginUID();
    emit lastLoginUIDChanged();
}

int Compositor::orientation() const
{
    return d->orientation();
}

int Compositor::displayRotation() const
{
    return d->displayRotation();
}

QString Compositor::logoFile() const
{
    const QDir resources(Application::pathTo(QStringLiteral("resources")).toLocalFile());
    return resources.exists(QStringLiteral("logo-talvor-device.png")) ? QStringLiteral("logo-talvor-device.png")
                                                                      : QStringLiteral("logo-talvor.png");
}

void Compositor::quit()
{
    d->quit();
}

void Compositor::sendShutdownRequestToDsme()
{
    d->sendShutdownRequest();
}

int Compositor::dsmeStateValue(const QString &state) const
{
    return CompositorPrivate::dsmeStateValue(state);
}

} // namespace Talvor
