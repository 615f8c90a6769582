/*
 * Builds and splits application ids of the form "organization.name". The whole text is kept in one
 * string with two lengths, from which the accessors cut the parts, so both constructors end in
 * `setLengths`. A text that does not fit the pattern is kept but has no organization or name.
 * Desktop file names are escaped into the name part, and process ids are handed to the task or
 * instance id class.
 */
#include "Core/ApplicationId.h"

#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"

#include <QRegularExpression>

namespace Core {
namespace {

const QString desktopSuffix = QStringLiteral(".desktop");

// Identifiers end up in environment variables, cgroup names and file names: "$" would let a text
// with a trailing line feed through, so the match must end at the very end of the text.
const QRegularExpression &identifierPattern()
{
    // The first group is greedy, so the split is at the last dot that a valid name can follow.
    // "org.foo.bar" gives "org.foo" and "bar", but "org.app.2x" gives "org" and "app.2x", as a
    // name cannot start with a digit.
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9a-z._-]+)\\.([A-Za-z_-][A-Z0-9a-z_.-]*)\\z"));
    return pattern;
}

bool isAsciiAlphanumeric(QChar c)
{
    const ushort code = c.unicode();
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
}

// Examples: "my-app" becomes "my_2dapp", a dot "_2e", and U+00E9 "_-17" (0x100 - 0xe9). Above
// U+00FF only decimal digits stay; the rest all become "_0", so the result cannot be turned back.
QString escapeName(const QStringRef &name)
{
    QString escaped;
    escaped.reserve(name.size() * 2);
    for (const QChar c : name) {
        const ushort code = c.unicode();
        if (isAsciiAlphanumeric(c) || (code > 0x7f && c.category() == QChar::Number_DecimalDigit)) {
            escaped.append(c);
            continue;
        }
        escaped.append(QLatin1Char('_'));
        if (code < 0x80)
            escaped.append(QString::number(code, 16));
        else if (code <= 0xff) // as a signed Latin-1 byte, which ids already handed out were built with
            escaped.append(QLatin1Char('-') + QString::number(0x100 - code, 16));
        else
            escaped.append(QLatin1Char('0'));
    }
    return escaped;
}

} // namespace

ApplicationId::ApplicationId(const QString &text)
    : m_idString(text)
{
    setLengths(organizationLength(text), text.size());
}

ApplicationId::ApplicationId(const QString &organization, const QString &name)
    : m_idString(organization + QLatin1Char('.') + name)
{
    setLengths(organization.size(), m_idString.size());
}

ApplicationId ApplicationId::fromDesktopFile(const QString &path)
{
    if (!path.endsWith(desktopSuffix))
        return {};
    // Without a slash `lastIndexOf` gives -1 and the name starts at 0. For "/a/x.desktop" the
    // start is 3 and the length 12 - 8 - 3 = 1.
    const int start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QStringRef baseName = path.midRef(start, path.size() - desktopSuffix.size() - start);
    if (baseName.isEmpty())
        return {};
    return ApplicationId(QStringLiteral("ru.zyl"), escapeName(baseName));
}

ApplicationId ApplicationId::fromProcessId(const QString &text)
{
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    // Only the part after the last dot decides: "org.app.task_1" is read as a task id, anything
    // else as an instance id.
    if (text.midRef(dot + 1).startsWith(QLatin1String("task_")))
        return ApplicationTaskId(text).applicationId();
    return ApplicationInstanceId(text).applicationId();
}

QString ApplicationId::toString() const
{
    return m_appLength > 0 ? m_idString.left(m_appLength) : m_idString;
}

QStringRef ApplicationId::organization() const
{
    // `leftRef` returns the whole text for a negative length, hence the floor of 0.
    return m_idString.leftRef(qMax<int>(m_orgLength, 0));
}

QStringRef ApplicationId::applicationName() const
{
    // There must be an organization and at least one character after the dot: "org.app" has
    // lengths 3 and 7, which leaves 3 characters from position 4.
    if (m_orgLength <= 0 || m_appLength - m_orgLength <= 1)
        return {};
    return m_idString.midRef(m_orgLength + 1, m_appLength - m_orgLength - 1);
}

int ApplicationId::organizationLength(const QString &text)
{
    const QRegularExpressionMatch match = identifierPattern().match(text);
    return match.hasMatch() ? match.capturedLength(1) : 0;
}

void ApplicationId::setLengths(int orgLength, int appLength)
{
    // An overlong text gets no lengths: its organization and name are empty, while `toString`
    // still returns it whole.
    if (m_idString.size() > maxLength) {
        m_orgLength = qMin(orgLength, 0);
        m_appLength = 0;
        return;
    }
    m_orgLength = static_cast<qint16>(orgLength);
    m_appLength = static_cast<qint16>(appLength);
}

} // namespace Core
