#pragma once

#include <QDataStream>
#include <QDebug>
#include <QMetaType>
#include <QVariant>
#include <QVariantMap>

/// One row of the device-information model: what it shows, the number of its kind of information and
/// further values keyed by the decimal text of a kind's number.
struct Section {
    Section() = default;
    Section(const QVariant &value, quint64 type, const QVariantMap &details = {})
        : value(value)
        , type(type)
        , details(details)
    {
    }

    QVariant value;
    quint64 type = 0;
    QVariantMap details;

    friend bool operator==(const Section &a, const Section &b)
    {
        return a.value == b.value && a.type == b.type && a.details == b.details;
    }
    friend bool operator!=(const Section &a, const Section &b) { return !(a == b); }
};

Q_DECLARE_METATYPE(Section)

/// The value followed by the type as a signed 64-bit number; the details are not streamed.
QDataStream &operator<<(QDataStream &stream, const Section &section);
QDataStream &operator>>(QDataStream &stream, Section &section);
QDebug operator<<(QDebug debug, const Section &section);
