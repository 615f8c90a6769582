#pragma once

#include <QObject>
#include <memory>

namespace Core {

class ApplicationId;
class VersionOverridesPrivate;

/// For which operating-system version each application is written, from "os-version-support.cfg";
/// read once, at construction.
class VersionOverrides : public QObject {
public:
    VersionOverrides();
    ~VersionOverrides() override;

    /// The version of the most specific key that applies (the id, then "org.example.*", "org.*", "*");
    /// empty when none does.
    QString versionFor(const ApplicationId &applicationId) const;

private:
    std::unique_ptr<VersionOverridesPrivate> d;
};

} // namespace Core
