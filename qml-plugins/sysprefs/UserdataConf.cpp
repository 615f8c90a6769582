/*
 * Mirrors a D-Bus service's map of named integers as list rows and edits it remotely. Reads block
 * in call(), while changes go out asynchronously through whenAnswered(), which runs a follow-up
 * once the reply is in. For a setting the follow-up is load(), so the rows end up with the
 * service's values; for the filter it is filtersChanged(). Construction reads nothing: the list
 * stays empty until load() runs.
 */
#include "UserdataConf.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QMap>

namespace {

using Configuration = QMap<QString, int>;

const QString Filter = QStringLiteral(".dst");

/// The first argument of a reply as T: demarshalled, taken as it is or converted; empty otherwise.
template <typename T>
T firstArgument(const QDBusMessage &reply)
{
    const QList<QVariant> arguments = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || arguments.isEmpty())
        return T();
    return qdbus_cast<T>(arguments.first());
}

} // namespace

UserdataConf::UserdataConf(QObject *parent)
    : UserdataConf(QDBusConnection::sessionBus(), parent)
{
}

UserdataConf::UserdataConf(const QDBusConnection &bus, QObject *parent)
    : QAbstractListModel(parent)
    , m_bus(bus)
{
    // Tells Qt's D-Bus type system about the map type; doing so again for a further instance is
    // harmless.
    qDBusRegisterMetaType<Configuration>();
}

int UserdataConf::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant UserdataConf::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto &[name, value] = m_rows.at(index.row());
    if (role == KeyRole)
        return name;
    if (role == ValueRole)
        return value;
    return {};
}

bool UserdataConf::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != ValueRole || !index.isValid() || index.row() >= m_rows.size())
        return false;
    auto &row = m_rows[index.row()];
    const int newValue = value.toInt();
    // An unchanged value counts as success but sends no request and no signal.
    if (newValue == row.second)
        return true;
    // The new number shows ahead of the answer: going from 5 to 7 displays 7 at once, and if the
    // service kept 5, the later reload brings 5 back.
    row.second = newValue;
    // The reference row must still be valid here. It is, because setInterval() just sends the
    // request; load(), which clears m_rows, runs later from the event loop.
    setInterval(row.first, newValue);
    emit dataChanged(index, index, {ValueRole});
    return true;
}

QHash<int, QByteArray> UserdataConf::roleNames() const
{
    return {{KeyRole, "key"}, {ValueRole, "value"}};
}

// A failed call yields an empty map, so an error empties the list as well as being logged.
void UserdataConf::load()
{
    const QDBusMessage reply = call(QStringLiteral("GetConfiguration"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCritical() << "Unable to read the user data wiper's configuration:" << reply.errorName()
                    << reply.errorMessage();
    // The map is ordered by name: rows follow the code-unit order of the names.
    const Configuration configuration = firstArgument<Configuration>(reply);
    // The blocking call is over by now, so the reset spans nothing but the exchange of the rows.
    beginResetModel();
    m_rows.clear();
    for (auto entry = configuration.cbegin(); entry != configuration.cend(); ++entry)
        m_rows.append({entry.key(), entry.value()});
    endResetModel();
}

QString UserdataConf::loadFilters()
{
    const QDBusMessage reply = call(QStringLiteral("GetFilters"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCritical() << "Unable to read the user data wiper's filters:" << reply.errorName() << reply.errorMessage();
    const QStringList filters = firstArgument<QStringList>(reply);
    return filters.isEmpty() ? QString() : filters.first();
}

void UserdataConf::addFilter()
{
    changeFilter(QStringLiteral("AddFilter"));
}

void UserdataConf::removeFilter()
{
    changeFilter(QStringLiteral("RemoveFilter"));
}

void UserdataConf::setInterval(const QString &name, int value)
{
    QDBusMessage update =
        QDBusMessage::createMethodCall(QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath),
                                       QString::fromLatin1(InterfaceName), QStringLiteral("UpdateConfiguration"));
    update << name << value;
    // The reload shows what the service holds, whether it took the value or not.
    whenAnswered(m_bus.asyncCall(update), "update the user data wiper's configuration", [this] { load(); });
}

QDBusMessage UserdataConf::call(const QString &method) const
{
    return m_bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath),
                                                     QString::fromLatin1(InterfaceName), method));
}

void UserdataConf::changeFilter(const QString &method)
{
    QDBusMessage change = QDBusMessage::createMethodCall(
        QString::fromLatin1(ServiceName), QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName), method);
    change << Filter;
    whenAnswered(m_bus.asyncCall(change), "change the user data wiper's filters", [this] { emit filtersChanged(); });
}

// Runs the follow-up after the answer, on failure too. The text in what is kept as a bare pointer
// until then, so callers must pass one that outlives the call, such as a string literal. The
// watcher is a child of this object, so destroying the model also drops follow-ups that captured
// it.
void UserdataConf::whenAnswered(const QDBusPendingCall &pending, const char *what, std::function<void()> then)
{
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [what, then](QDBusPendingCallWatcher *finished) {
        // The watcher is the sender of the signal being handled, so its deletion is left to the
        // event loop.
        finished->deleteLater();
        if (finished->isError() || !finished->isValid())
            qCritical() << "Unable to" << what << ":" << finished->error().message();
        then();
    });
}
