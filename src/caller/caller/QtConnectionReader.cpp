#include "caller/QtConnectionReader.h"

#include "caller/CallBudget.h"

#include "caller/QtCallerLog.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>
#include <QThread>
#include <dbus/dbus.h>
#include <limits>
#include <string>
#include <sys/ioctl.h>

namespace Caller {
namespace {

/// How many of libdbus's reads one wake-up of the reader makes at most: about a mebibyte.
constexpr int MaxReadRounds = 512;

/// A taken call's share of its budget, kept on its message and given back when the message goes,
/// on whichever thread drops the last copy.
struct Share {
    std::shared_ptr<CallBudget> budget;
    std::string sender;
    std::int64_t bytes;
};

dbus_int32_t shareSlot()
{
    static const dbus_int32_t slot = [] {
        dbus_int32_t allocated = -1;
        dbus_message_allocate_data_slot(&allocated);
        return allocated;
    }();
    return slot;
}

void giveBack(void *data)
{
    const std::unique_ptr<Share> share(static_cast<Share *>(data));
    share->budget->giveBack(share->sender, share->bytes);
}

/// libdbus tells a message's size only through its marshalled form: a copy, cheaper than Qt's reading
/// of the message that follows.
std::int64_t sizeOf(DBusMessage *message)
{
    char *bytes = nullptr;
    int length = 0;
    if (!dbus_message_marshal(message, &bytes, &length))
        return std::numeric_limits<std::int64_t>::max();
    dbus_free(bytes);
    return length;
}

QString shown(const char *text)
{
    return shownText(QString::fromUtf8(text ? text : ""));
}

} // namespace

QtConnectionReader::QtConnectionReader(DBusConnection *connection)
    : m_connection(connection)
    , m_budget(std::make_shared<CallBudget>())
{
}

QtConnectionReader::~QtConnectionReader() = default;

void QtConnectionReader::install(const QDBusConnection &bus)
{
    auto *connection = static_cast<DBusConnection *>(bus.internalPointer());
    const QDBusConnectionInterface *driver = bus.interface();
    if (!connection || !driver)
        return;
    // Qt serves the connection on the thread of its bus interface object.
    auto *reader = new QtConnectionReader(connection);
    reader->moveToThread(driver->thread());
    if (driver->thread() == QThread::currentThread())
        reader->takeOver();
    else
        QMetaObject::invokeMethod(
            reader, [reader] { reader->takeOver(); }, Qt::BlockingQueuedConnection);
}

void QtConnectionReader::takeOver()
{
    // Qt's notifiers go, ours come, for the watches the connection has now and any later one. libdbus's
    // own pause at its cap on what received messages hold is resumed on this thread too now.
    ::dbus_connection_set_watch_functions(m_connection, addWatch, removeWatch, toggleWatch, this, nullptr);
    dispatch();
}

unsigned QtConnectionReader::addWatch(DBusWatch *watch, void *data)
{
    auto *reader = static_cast<QtConnectionReader *>(data);
    {
        const QMutexLocker lock(&reader->m_mutex);
        reader->m_watches.emplace(watch, Watched());
    }
    reader->follow(watch);
    return TRUE;
}

void QtConnectionReader::removeWatch(DBusWatch *watch, void *data)
{
    auto *reader = static_cast<QtConnectionReader *>(data);
    Watched watched;
    {
        const QMutexLocker lock(&reader->m_mutex);
        const auto found = reader->m_watches.find(watch);
        if (found == reader->m_watches.end())
            return;
        watched = found->second;
        reader->m_watches.erase(found);
    }
    // Later, on the reader's thread: libdbus removes a watch from within the handling of a notifier's
    // signal when the connection ends.
    const bool here = QThread::currentThread() == reader->thread();
    for (QSocketNotifier *notifier : {watched.read, watched.write}) {
        if (!notifier)
            continue;
        if (here)
            notifier->setEnabled(false);
        notifier->deleteLater();
    }
}

void QtConnectionReader::toggleWatch(DBusWatch *watch, void *data)
{
    static_cast<QtConnectionReader *>(data)->follow(watch);
}

void QtConnectionReader::follow(DBusWatch *watch)
{
    if (QThread::currentThread() == thread())
        apply(watch);
    else
        QMetaObject::invokeMethod(
            this, [this, watch] { apply(watch); }, Qt::QueuedConnection);
}

void QtConnectionReader::apply(DBusWatch *watch)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_watches.find(watch);
    if (found == m_watches.end())
        return;
    const unsigned flags = ::dbus_watch_get_flags(watch);
    const int fd = ::dbus_watch_get_unix_fd(watch);
    Watched &watched = found->second;
    if ((flags & DBUS_WATCH_READABLE) && !watched.read)
        watched.read = notifier(fd, QSocketNotifier::Read, watch, DBUS_WATCH_READABLE);
    if ((flags & DBUS_WATCH_WRITABLE) && !watched.write)
        watched.write = notifier(fd, QSocketNotifier::Write, watch, DBUS_WATCH_WRITABLE);
    const bool enabled = ::dbus_watch_get_enabled(watch);
    for (QSocketNotifier *notifier : {watched.read, watched.write})
        if (notifier)
            notifier->setEnabled(enabled);
}

QSocketNotifier *QtConnectionReader::notifier(int fd, QSocketNotifier::Type type, DBusWatch *watch, unsigned condition)
{
    auto *notifier = new QSocketNotifier(fd, type, this);
    notifier->setEnabled(false);
    connect(notifier, &QSocketNotifier::activated, this, [this, watch, condition] { handle(watch, condition); });
    return notifier;
}

bool QtConnectionReader::wanted(DBusWatch *watch)
{
    bool enabled = false;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_watches.find(watch) == m_watches.end())
            return false;
        enabled = ::dbus_watch_get_enabled(watch);
    }
    // Paused since the notifier fired: the change is on its way, and this makes it now.
    if (!enabled)
        apply(watch);
    return enabled;
}

void QtConnectionReader::handle(DBusWatch *watch, unsigned condition)
{
    if (!wanted(watch))
        return;
    if (condition != DBUS_WATCH_READABLE) {
        ::dbus_watch_handle(watch, condition);
        return;
    }
    // libdbus reads a few kilobytes at a time: read on while more waits, a bounded while, so that a
    // flood of large calls does not pile up in the bus's queue for the service, which the bus refuses
    // everyone's calls into once it is full.
    const int fd = ::dbus_watch_get_unix_fd(watch);
    for (int round = 0; round < MaxReadRounds; ++round) {
        ::dbus_watch_handle(watch, condition);
        dispatch();
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0 || !wanted(watch))
            break;
    }
}

void QtConnectionReader::dispatch()
{
    while (DBusMessage *message = ::dbus_connection_borrow_message(m_connection)) {
        if (admit(message)) {
            ::dbus_connection_return_message(m_connection, message);
            ::dbus_connection_dispatch(m_connection);
            continue;
        }
        ::dbus_connection_steal_borrowed_message(m_connection, message);
        ::dbus_message_unref(message);
    }
}

bool QtConnectionReader::admit(DBusMessage *message)
{
    const char *sender = ::dbus_message_get_sender(message);
    if (::dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !sender)
        return true;
    // No method of the services that read their connections so takes one, and each would hold a
    // descriptor of the process.
    if (::dbus_message_contains_unix_fds(message)) {
        refuse(message, DBUS_ERROR_INVALID_ARGS, "this service takes no file descriptors");
        return false;
    }
    const std::int64_t bytes = sizeOf(message);
    if (!m_budget->take(sender, bytes)) {
        refuse(message, DBUS_ERROR_LIMITS_EXCEEDED, "the calls of this sender that wait here hold too much");
        return false;
    }
    auto share = std::make_unique<Share>(Share{m_budget, sender, bytes});
    if (::dbus_message_set_data(message, shareSlot(), share.get(), giveBack))
        share.release();
    else
        m_budget->giveBack(sender, bytes);
    return true;
}

void QtConnectionReader::refuse(DBusMessage *message, const char *error, const char *reason)
{
    const QString text = QStringLiteral("Call refused: %1").arg(QLatin1String(reason));
    warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                    QStringLiteral("%1 (%2.%3 of %4)")
                        .arg(text, shown(::dbus_message_get_interface(message)),
                             shown(::dbus_message_get_member(message)), shown(::dbus_message_get_sender(message))));
    if (::dbus_message_get_no_reply(message))
        return;
    if (DBusMessage *reply = ::dbus_message_new_error(message, error, text.toUtf8().constData())) {
        ::dbus_connection_send(m_connection, reply, nullptr);
        ::dbus_message_unref(reply);
    }
}

} // namespace Caller
