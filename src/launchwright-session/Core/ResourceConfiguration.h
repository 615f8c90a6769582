#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace Core {

class ResourceConfigurationPrivate;

/// The resource state files ("<state>.config" in the "states" data folders): per state the delay
/// before its resources apply and each backend's settings. Read once, at construction.
class ResourceConfiguration : public QObject {
public:
    explicit ResourceConfiguration(QObject *parent = nullptr);
    ~ResourceConfiguration() override;

    /// The states with at least one backend setting, sorted.
    QStringList states() const;
    int applyDelay(const QString &state) const;
    QMap<QString, QVariant> backendSettings(const QString &state, const QString &backend) const;

private:
    std::unique_ptr<ResourceConfigurationPrivate> d;
};

} // namespace Core
