#pragma once

#include <QObject>
#include <memory>

namespace DBus {

class ServicePrivate;

/// Owns every object the runtime manager exports and puts them and its names on both buses.
class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(QObject *parent = nullptr);
    /// Kills every tracked process before the objects go.
    ~Service() override;

    /// Exports the objects and takes the names; false, with the failed step logged, when a required
    /// step failed.
    bool registerObjects();

private:
    std::unique_ptr<ServicePrivate> d;
};

} // namespace DBus
