/*
 * Turns the notify signals of an exported object into the standard D-Bus PropertiesChanged signal.
 * The constructor connects the notify signals of the object's own class to onChanged(), which maps
 * a signal back to its property and puts it in pending; one queued deliverNotifySignal() then
 * sends the pending changes together. lastValues holds what was last sent and is shared with
 * notifyPropertiesChanged(), which sends without waiting, so an unchanged value is not repeated.
 */
#include "DBus/PropertyNotifier.h"

#include "DBus/PropertyNames.h"
#include "DBus/PropertyNotifierPrivate.h"

#include <QDBusMessage>
#include <QDebug>
#include <QMetaClassInfo>

namespace DBus {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PropertiesChangedMember = QStringLiteral("PropertiesChanged");
const QString MemoryPressureInterface = QStringLiteral("ru.zyl.Launchwright.MemoryPressure1");
const QString MemoryPressurePath = QStringLiteral("/ru/zyl/Launchwright/MemoryPressure1");
const QString MemoryLevelProperty = QStringLiteral("Level");

PropertyNotifierPrivate::PropertyNotifierPrivate(const QDBusConnection &connection, const QString &path,
                                                 QObject *object)
    : connection(connection)
    , path(path)
    , object(object)
{
}

void PropertyNotifierPrivate::send(const QVariantMap &changed)
{
    QDBusMessage message = QDBusMessage::createSignal(path, PropertiesInterface, PropertiesChangedMember);
    // The third argument lists invalidated properties; it is empty because the new values travel
    // with their names.
    message << interfaceName << changed << QStringList();
    connection.send(message);
}

void PropertyNotifierPrivate::onChanged()
{
    // senderSignalIndex() is meaningful only while a signal is calling this slot; a direct call
    // gives -1.
    const int signal = senderSignalIndex();
    if (signal < 0) {
        qWarning() << "onChanged() invoked without a signal?";
        return;
    }
    const auto found = signalToProperty.constFind(signal);
    if (found == signalToProperty.constEnd()) {
        qWarning() << "Cannot find property for signal" << signal;
        return;
    }
    const int position = found.value();
    if (pending.contains(position))
        return;
    const QMetaProperty &property = properties.at(position);
    if (property.read(object) == lastValues.value(QString::fromLatin1(property.name())))
        return;
    // Only the first pending change queues a delivery; later ones in the same turn join it.
    if (pending.isEmpty())
        QMetaObject::invokeMethod(this, &PropertyNotifierPrivate::deliverNotifySignal, Qt::QueuedConnection);
    pending.append(position);
}

void PropertyNotifierPrivate::deliverNotifySignal()
{
    QVariantMap changed;
    for (int position : qAsConst(pending)) {
        const QMetaProperty &property = properties.at(position);
        const QString name = QString::fromLatin1(property.name());
        // Read again so that the latest value goes out: 1 to 2 to 3 in one turn sends just 3, and
        // a value that has returned to the last one sent is dropped.
        const QVariant value = property.read(object);
        if (value == lastValues.value(name))
            continue;
        changed.insert(name, value);
        lastValues.insert(name, value);
    }
    if (!changed.isEmpty())
        send(changed);
    pending.clear();
}

PropertyNotifier::PropertyNotifier(const QDBusConnection &connection, const QString &path, QObject *object)
    : QObject(object)
    , d(new PropertyNotifierPrivate(connection, path, object))
{
    const QMetaObject *meta = object->metaObject();
    const int info = meta->indexOfClassInfo("D-Bus Interface");
    if (info < 0)
        qWarning() << "Missing D_Bus interface tag on class";
    else
        d->interfaceName = QString::fromUtf8(meta->classInfo(info).value());

    const int slot = d->metaObject()->indexOfSlot("onChanged()");
    if (slot < 0) {
        qWarning() << "Slot onChanged() not found!";
        return;
    }
    const QMetaMethod onChanged = d->metaObject()->method(slot);
    // Starting at propertyOffset() leaves out inherited properties, such as QObject's objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal())
            continue;
        connect(object, property.notifySignal(), d, onChanged);
        // Properties sharing a notify signal: the one declared last is reported.
        d->signalToProperty.insert(property.notifySignalIndex(), d->properties.size());
        d->properties.append(property);
    }
}

PropertyNotifier::~PropertyNotifier()
{
    // The private object is created without a QObject parent, so it is deleted here; a delivery
    // still queued for it is dropped with it.
    delete d;
}

void PropertyNotifier::notifyPropertiesChanged(const QStringList &names)
{
    const QMetaObject *meta = d->object->metaObject();
    QVariantMap changed;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (!names.isEmpty() && !names.contains(name))
            continue;
        const QVariant value = property.read(d->object);
        if (value == d->lastValues.value(name))
            continue;
        changed.insert(name, value);
        // Recording the value here also makes an already queued delivery skip it, so the same
        // change is not sent twice.
        d->lastValues.insert(name, value);
    }
    if (!changed.isEmpty())
        d->send(changed);
}

} // namespace DBus
