/*
 * Converts a D-Bus method call to and from one line of text and sends it. The text constructor
 * checks the four names by pattern and decodes the arguments, while toString() writes the same
 * fields in the same order. A refused text leaves the members empty, which isValid() detects and
 * which stops toString() and trigger().
 */
#include "mlite5/MRemoteAction.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDataStream>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace {

// The D-Bus specification's limit on names.
constexpr int MaxNameLength = 255;

bool matches(const QString &text, const QRegularExpression &pattern)
{
    return text.size() <= MaxNameLength && pattern.match(text).hasMatch();
}

bool isBusName(const QString &text)
{
    // A well-known name needs a dot and no part may start with a digit; a unique name such as
    // ":1.42" may have such parts.
    static const QRegularExpression wellKnown(
        QStringLiteral("^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$"));
    static const QRegularExpression unique(QStringLiteral("^:[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+$"));
    return matches(text, wellKnown) || matches(text, unique);
}

bool isObjectPath(const QString &text)
{
    static const QRegularExpression path(QStringLiteral("^(/|(/[A-Za-z0-9_]+)+)$"));
    // Skips matches() because the 255 limit covers names, not object paths. "/" alone passes, but
    // "/a/" and "//" do not.
    return path.match(text).hasMatch();
}

bool isInterface(const QString &text)
{
    static const QRegularExpression interface(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"));
    return matches(text, interface);
}

bool isMember(const QString &text)
{
    static const QRegularExpression member(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return matches(text, member);
}

QString encodeArgument(const QVariant &argument)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The version is fixed on both sides, since the bytes of a QVariant depend on it.
    stream.setVersion(QDataStream::Qt_5_15);
    stream << argument;
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QVariant> decodeArgument(const QString &field)
{
    // Without the abort option, characters outside the alphabet would be skipped. An empty field
    // decodes to no bytes and is refused.
    const auto decoded = QByteArray::fromBase64Encoding(field.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    QDataStream stream(decoded.decoded);
    stream.setVersion(QDataStream::Qt_5_15);
    QVariant value;
    stream >> value;
    // Bytes left over after the value refuse the field, as does an invalid QVariant.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || !value.isValid())
        return std::nullopt;
    return value;
}

} // namespace

MRemoteAction::MRemoteAction(const QString &text)
{
    // Empty parts are kept, so a doubled space makes an empty field that fails a check below.
    const QStringList fields = text.split(QLatin1Char(' '));
    if (fields.size() < 4 || !isBusName(fields[0]) || !isObjectPath(fields[1]) || !isInterface(fields[2]) ||
        !isMember(fields[3]))
        return;
    // Collected locally, because the members may be set only once every argument has decoded.
    QVariantList arguments;
    for (int i = 4; i < fields.size(); ++i) {
        const std::optional<QVariant> argument = decodeArgument(fields[i]);
        if (!argument)
            return;
        arguments.append(*argument);
    }
    m_serviceName = fields[0];
    m_objectPath = fields[1];
    m_interface = fields[2];
    m_methodName = fields[3];
    m_arguments = arguments;
}

MRemoteAction::MRemoteAction(const QString &serviceName, const QString &objectPath, const QString &interface,
                             const QString &methodName, const QVariantList &arguments)
    : m_serviceName(serviceName)
    , m_objectPath(objectPath)
    , m_interface(interface)
    , m_methodName(methodName)
    , m_arguments(arguments)
{
}

QString MRemoteAction::toString() const
{
    if (!isValid())
        return {};
    QStringList fields{m_serviceName, m_objectPath, m_interface, m_methodName};
    for (const QVariant &argument : m_arguments)
        fields.append(encodeArgument(argument));
    return fields.join(QLatin1Char(' '));
}

bool MRemoteAction::isValid() const
{
    return !m_serviceName.isEmpty() && !m_objectPath.isEmpty() && !m_interface.isEmpty() && !m_methodName.isEmpty();
}

void MRemoteAction::trigger() const
{
    if (!isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(m_serviceName, m_objectPath, m_interface, m_methodName);
    call.setArguments(m_arguments);
    QDBusConnection::sessionBus().send(call);
}
