#pragma once

#include "Core/ApplicationId.h"

namespace Core {

/// One background task of an application: the application id followed by ".task_" and the task name.
class ApplicationTaskId : public ApplicationId {
public:
    ApplicationTaskId() = default;
    explicit ApplicationTaskId(const QString &text);
    ApplicationTaskId(const ApplicationId &applicationId, const QString &taskName);

    QStringRef taskName() const;
    const ApplicationId &applicationId() const { return *this; }
    QString toString() const { return m_idString; }
};

} // namespace Core
