/*
 * Splits an id text at its last dot into application part and instance suffix, or joins the two,
 * recording only the application part's length so that the suffix is found by position.
 */
#include "Core/ApplicationInstanceId.h"

namespace Core {
namespace {

const QLatin1String instancePrefix("instance_");

bool isInstanceSuffix(const QStringRef &suffix)
{
    if (!suffix.startsWith(instancePrefix))
        return false;
    for (const QChar c : suffix.mid(instancePrefix.size())) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

ApplicationInstanceId::ApplicationInstanceId(const QString &text)
{
    m_idString = text;
    // The text starts out invalid and counts as all application, so the early return leaves no
    // suffix. For "a.b.instance_2" the last dot is at 3, which becomes the application length.
    setLengths(-1, text.size());
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return;
    const int appEnd = isInstanceSuffix(text.midRef(dot + 1)) ? dot : text.size();
    const int orgLength = organizationLength(text.left(appEnd));
    setLengths(orgLength, orgLength > 0 ? appEnd : text.size());
}

ApplicationInstanceId::ApplicationInstanceId(const ApplicationId &applicationId, int number)
    : ApplicationId(applicationId)
{
    if (number == 0)
        return;
    m_idString += QLatin1Char('.') + instancePrefix + QString::number(number);
    setLengths(m_orgLength, m_appLength);
}

QStringRef ApplicationInstanceId::instanceSuffix() const
{
    if (m_idString.size() <= m_appLength + 1)
        return {};
    return m_idString.midRef(m_appLength + 1);
}

} // namespace Core
