#pragma once

#include <QObject>
#include <QString>

namespace Talvor {

class CompositorPrivate;

/// What the unlock scene sees of the system: the device state and its shutdown indications, the last
/// logged-in user, the screen's rotation and the logo. Constructing it takes the compositor's bus
/// name; losing that name quits the program.
class Compositor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int dsmeState READ dsmeState NOTIFY dsmeStateChanged)
    Q_PROPERTY(uint lastLoginUID READ lastLoginUID WRITE setLastLoginUID NOTIFY lastLoginUIDChanged)
    Q_PROPERTY(int orientation READ orientation CONSTANT)
    Q_PROPERTY(int displayRotation READ displayRotation CONSTANT)
    Q_PROPERTY(QString logoFile READ logoFile CONSTANT)

public:
    explicit Compositor(QObject *parent = nullptr);
    ~Compositor() override;

    int dsmeState() const;
    uint lastLoginUID() const;
    /// Stores the user, loads their catalogues, rewrites the record and notifies, also when unchanged.
    void setLastLoginUID(uint uid);
    int orientation() const;
    int displayRotation() const;
    QString logoFile() const;

    Q_INVOKABLE void quit();
    Q_INVOKABLE void sendShutdownRequestToDsme();
    Q_INVOKABLE int dsmeStateValue(const QString &state) const;

signals:
    void shutdown();
    void batteryEmptyShutdown();
    void thermalShutdown();
    void dsmeStateChanged();
    void lastLoginUIDChanged();

private:
    friend class CompositorPrivate;
    CompositorPrivate *d;
};

} // namespace Talvor
