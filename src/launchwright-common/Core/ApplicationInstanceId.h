#pragma once

#include "Core/ApplicationId.h"

namespace Core {

/// One running instance of an application: the application id itself for the first instance, followed
/// by ".instance_" and a number for further ones.
class ApplicationInstanceId : public ApplicationId {
public:
    ApplicationInstanceId() = default;
    explicit ApplicationInstanceId(const QString &text);
    ApplicationInstanceId(const ApplicationId &applicationId, int number);

    bool hasInstanceSuffix() const { return m_idString.size() > m_appLength + 1; }
    QStringRef instanceSuffix() const;
    const ApplicationId &applicationId() const { return *this; }
    QString toString() const { return m_idString; }
};

} // namespace Core
