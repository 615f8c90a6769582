/*
 * Reads or builds an id made of an application part, a dot and "task_" with a name, and keeps it
 * invalid when the name is absent.
 */
#include "Core/ApplicationTaskId.h"

namespace Core {
namespace {

const QLatin1String taskPrefix("task_");

} // namespace

ApplicationTaskId::ApplicationTaskId(const QString &text)
{
    m_idString = text;
    setLengths(-1, text.size());
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return;
    const QStringRef suffix = text.midRef(dot + 1);
    if (!suffix.startsWith(taskPrefix) || suffix.size() <= taskPrefix.size())
        return;
    const int orgLength = organizationLength(text.left(dot));
    setLengths(orgLength, orgLength > 0 ? dot : text.size());
}

ApplicationTaskId::ApplicationTaskId(const ApplicationId &applicationId, const QString &taskName)
    : ApplicationId(applicationId)
{
    if (taskName.isEmpty()) {
        // A negative organisation length makes isValid() false even though the application's text
        // stays in place.
        m_orgLength = -1;
        return;
    }
    m_idString += QLatin1Char('.') + taskPrefix + taskName;
    setLengths(m_orgLength, m_appLength);
}

QStringRef ApplicationTaskId::taskName() const
{
    if (m_idString.isEmpty() || m_orgLength <= 0)
        return {};
    // In "a.b.task_Sync" the application length is 3, so the name starts at 3 + 1 + 5 = 9.
    return m_idString.midRef(m_appLength + 1 + taskPrefix.size());
}

} // namespace Core
