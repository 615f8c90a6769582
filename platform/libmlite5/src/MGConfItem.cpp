// GIO's headers name a member "signals", which Qt defines as a keyword: they come first.
#include <dconf.h>

#include "mlite5/MGConfItem.h"

#include <QStringList>

namespace {

// Builds a floating GVariant, which the container or dconf write that receives it takes over, so
// callers do not unref it. Null means the type, or one nested inside it, has no mapping.
GVariant *toGVariant(const QVariant &value)
{
    // type() returns a QVariant::Type while the labels come from QMetaType; as ints the two agree
    // for these built-in types.
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        return g_variant_new_boolean(value.toBool());
    case QMetaType::Int:
        return g_variant_new_int32(value.toInt());
    case QMetaType::UInt:
        return g_variant_new_uint32(value.toUInt());
    case QMetaType::LongLong:
        return g_variant_new_int64(value.toLongLong());
    case QMetaType::ULongLong:
        return g_variant_new_uint64(value.toULongLong());
    case QMetaType::Double:
        return g_variant_new_double(value.toDouble());
    case QMetaType::QString:
        // GLib copies the bytes, so the temporary made by toUtf8() may end with this statement.
        return g_variant_new_string(value.toString().toUtf8().constData());
    case QMetaType::QStringList: {
        GVariantBuilder builder;
        // Naming the array type up front lets an empty list end as a valid empty array, where GLib
        // could not infer an element type.
        g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
        for (const QString &item : value.toStringList())
            g_variant_builder_add(&builder, "s", item.toUtf8().constData());
        return g_variant_builder_end(&builder);
    }
    case QMetaType::QVariantMap: {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        const QVariantMap map = value.toMap();
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            GVariant *item = toGVariant(entry.value());
            // One entry without a mapping, an invalid QVariant included, refuses the whole map, so
            // nothing is stored in part. A builder that is not ended must be cleared, or the
            // entries already added would leak.
            if (!item) {
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            g_variant_builder_add(&builder, "{sv}", entry.key().toUtf8().constData(), item);
        }
        return g_variant_builder_end(&builder);
    }
    case QMetaType::QVariantList: {
        GVariantBuilder builder;
        // Each element is boxed in its own variant, so a list may mix types, such as a number
        // beside a text.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (const QVariant &entry : value.toList()) {
            GVariant *item = toGVariant(entry);
            if (!item) {
                g_variant_builder_clear(&builder);
                return nullptr;
            }
            g_variant_builder_add(&builder, "v", item);
        }
        return g_variant_builder_end(&builder);
    }
    default:
        return nullptr;
    }
}

// Copies the content out and leaves the caller's reference alone, so the caller still has to unref
// the value.
QVariant toQVariant(GVariant *value)
{
    if (!value)
        return {};
    switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
        return bool(g_variant_get_boolean(value));
    // Bytes and 16-bit integers all fit in an int. Written back through toGVariant() they become
    // int32, so the stored type is not kept.
    case G_VARIANT_CLASS_BYTE:
        return int(g_variant_get_byte(value));
    case G_VARIANT_CLASS_INT16:
        return int(g_variant_get_int16(value));
    case G_VARIANT_CLASS_UINT16:
        return int(g_variant_get_uint16(value));
    case G_VARIANT_CLASS_INT32:
        return int(g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32:
        return uint(g_variant_get_uint32(value));
    case G_VARIANT_CLASS_INT64:
        return qlonglong(g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64:
        return qulonglong(g_variant_get_uint64(value));
    case G_VARIANT_CLASS_DOUBLE:
        return g_variant_get_double(value);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
        return QString::fromUtf8(g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_ARRAY:
        // String lists and vardicts are arrays too, so they are picked out before the general
        // case. There a vardict's entries would reach the default branch and read as invalid.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
            QStringList list;
            gsize length = 0;
            // Only the outer array is ours to free; the strings in it belong to the value.
            g_autofree const gchar **strings = g_variant_get_strv(value, &length);
            for (gsize i = 0; i < length; ++i)
                list.append(QString::fromUtf8(strings[i]));
            return list;
        }
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
            QVariantMap map;
            GVariantIter iter;
            const gchar *key = nullptr;
            GVariant *item = nullptr;
            g_variant_iter_init(&iter, value);
            // "&s" lends the key without a copy, so it is not freed, while "v" gives a new
            // reference to the unboxed value, which is.
            while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
                map.insert(QString::fromUtf8(key), toQVariant(item));
                g_variant_unref(item);
            }
            return map;
        }
        {
            QVariantList list;
            GVariantIter iter;
            GVariant *item = nullptr;
            g_variant_iter_init(&iter, value);
            // Elements of an "av" arrive still boxed; the recursive call unwraps them in the
            // variant case below.
            while ((item = g_variant_iter_next_value(&iter))) {
                list.append(toQVariant(item));
                g_variant_unref(item);
            }
            return list;
        }
    case G_VARIANT_CLASS_VARIANT: {
        GVariant *inner = g_variant_get_variant(value);
        const QVariant result = toQVariant(inner);
        g_variant_unref(inner);
        return result;
    }
    default:
        return {};
    }
}

} // namespace

class MGConfItemPrivate {
public:
    MGConfItemPrivate(MGConfItem *item, const QString &key)
        : key(key)
        , keyBytes(key.toUtf8())
        , client(dconf_client_new())
    {
        handler = g_signal_connect(client, "changed", G_CALLBACK(&MGConfItemPrivate::changed), item);
        // In place before the item is handed out: a watch made in the background reports, once it is
        // made, a change of its key "to be safe" when anything was written meanwhile (this item's
        // own first write, say), and that extra signal arrives whenever the bus gets to it.
        dconf_client_watch_sync(client, keyBytes.constData());
    }

    ~MGConfItemPrivate()
    {
        // The handler holds a bare pointer to the item, so it is disconnected before the client is
        // released: the client lives on if anything else holds a reference.
        dconf_client_unwatch_fast(client, keyBytes.constData());
        g_signal_handler_disconnect(client, handler);
        g_object_unref(client);
    }

    // dconf names a change by a prefix and the keys below it; a prefix ending in "/" with an empty
    // key covers a whole folder.
    static void changed(DConfClient *, const gchar *prefix, const gchar *const *changes, const gchar *,
                        MGConfItem *item)
    {
        const QByteArray &own = item->d->keyBytes;
        for (int i = 0; changes[i]; ++i) {
            const QByteArray changedKey = QByteArray(prefix) + changes[i];
            // A single key may come as its full path with an empty change. The "/" test keeps
            // "/apps/a" from matching "/apps/ab", while "/apps/" does cover it. Returning at the
            // first match gives one signal for each notification.
            if (changedKey == own || (changedKey.endsWith('/') && own.startsWith(changedKey))) {
                emit item->valueChanged();
                return;
            }
        }
    }

    QString key;
    QByteArray keyBytes;
    DConfClient *client;
    gulong handler = 0;
};

MGConfItem::MGConfItem(const QString &key, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<MGConfItemPrivate>(this, key))
{
}

MGConfItem::~MGConfItem() = default;

QString MGConfItem::key() const
{
    return d->key;
}

QVariant MGConfItem::value() const
{
    GVariant *stored = dconf_client_read(d->client, d->keyBytes.constData());
    const QVariant value = toQVariant(stored);
    if (stored)
        g_variant_unref(stored);
    return value;
}

QVariant MGConfItem::value(const QVariant &defaultValue) const
{
    const QVariant stored = value();
    // The default also stands in for a stored value whose type has no mapping, as that reads as
    // invalid too.
    return stored.isValid() ? stored : defaultValue;
}

void MGConfItem::set(const QVariant &value)
{
    GVariant *stored = nullptr;
    if (value.isValid()) {
        stored = toGVariant(value);
        // Must return before the write: a null GVariant tells dconf to reset the key, so going on
        // would erase the old value.
        if (!stored) {
            qWarning("MGConfItem: cannot store a value of type %s under %s", value.typeName(), d->keyBytes.constData());
            return;
        }
    }
    GError *error = nullptr;
    // Queues the write and returns without waiting for the service, which is why sync() exists. On
    // failure GLib sets the error, which is freed here.
    if (!dconf_client_write_fast(d->client, d->keyBytes.constData(), stored, &error)) {
        qWarning("MGConfItem: cannot write %s: %s", d->keyBytes.constData(), error->message);
        g_error_free(error);
    }
}

void MGConfItem::unset()
{
    set(QVariant());
}

void MGConfItem::sync()
{
    dconf_client_sync(d->client);
}
