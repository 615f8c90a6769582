/*
 * Turns a method name and a list of loosely typed values into a direct call through Qt's
 * meta-object system. The first method of that name sets how many values are passed and which of
 * them go as a QVariant; the final call then matches name and types once more, so it can fail
 * although the name was found.
 */
#include "InvokeByName.h"

#include "ITransportClient.h"

#include <QDebug>
#include <QMetaMethod>
#include <QObject>
#include <array>
#include <optional>

namespace {

// Client plus nine values: the most QMetaObject::invokeMethod passes.
constexpr int MaxArguments = 10;

std::optional<QMetaMethod> firstNamed(const QMetaObject *metaObject, const QByteArray &name)
{
    for (const QMetaObject *type = metaObject; type; type = type->superClass()) {
        for (int i = type->methodOffset(); i < type->methodCount(); ++i) {
            if (type->method(i).name() == name)
                return type->method(i);
        }
    }
    return std::nullopt;
}

} // namespace

bool invokeByName(ITransportClient *client, QObject *target, const QByteArray &method, const QVariantList &values,
                  bool *found)
{
    const std::optional<QMetaMethod> chosen = firstNamed(target->metaObject(), method);
    if (found)
        *found = chosen.has_value();
    if (!chosen)
        return false;
    qDebug() << Q_FUNC_INFO << "found" << method << "in" << chosen->enclosingMetaObject()->className();

    const QVariantList arguments = values.mid(0, MaxArguments - 1);
    std::array<QGenericArgument, MaxArguments> passed{};
    passed[0] = QGenericArgument("ITransportClient*", &client);
    // Parameter 0 is the client, so value i belongs to parameter i + 1: a slot of client and one
    // string, given three values, gets only the first.
    for (int i = 0; i < arguments.size() && i + 1 < chosen->parameterCount(); ++i) {
        // A reference, not a copy: QGenericArgument keeps just the address, which must stay valid
        // until the call. The direct connection runs the slot before this function returns.
        const QVariant &value = arguments.at(i);
        if (chosen->parameterType(i + 1) == QMetaType::QVariant)
            passed[i + 1] = QGenericArgument("QVariant", &value);
        else if (value.isValid() && !value.isNull())
            passed[i + 1] = QGenericArgument(value.typeName(), value.constData());
        else
            break;
    }
    return QMetaObject::invokeMethod(target, method.constData(), Qt::DirectConnection, passed[0], passed[1], passed[2],
                                     passed[3], passed[4], passed[5], passed[6], passed[7], passed[8], passed[9]);
}
