#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantList>
#include <memory>
#include <queue>
#include <vector>

class CompositorService;
class MceHandler;
class QTranslator;

namespace Talvor {

class Compositor;

/// A bus caller's visibility change waiting for the event loop, answered once applied.
struct QueuedSetUpdatesEnabledCall {
    QDBusConnection connection;
    QDBusMessage message;
    bool enabled;
};

/// The state and bus side of Compositor.
class CompositorPrivate : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char *ServiceName = "org.tuvomobile.compositor";
    static constexpr quint32 DefaultLastLoginUid = 100000;

    explicit CompositorPrivate(Compositor *owner);
    ~CompositorPrivate() override;

    /// The boot screen orientation that a BOOT_SCREEN_ROTATION value gives: 1 portrait, 2 landscape,
    /// 4 inverted portrait, 8 inverted landscape. Only the leading digits count ("900" is "90").
    static int orientationFromRotation(const QByteArray &rotation);
    /// The display rotation in degrees for an orientation on a screen that is natively landscape or not.
    static int computeDisplayRotation(int orientation, bool nativeLandscape);
    /// The device state's value for DSME's name of it; -1 for a name it does not have.
    static int dsmeStateValue(const QString &state);

    /// Takes the compositor's bus name and follows DSME; ends the process when the name cannot be had.
    void takeOver();
    void setUpdatesEnabled(bool enabled);
    void updateTranslator();
    void readLastLoginUID();
    void writeLastLoginUID();
    void sendShutdownRequest();
    void quit();

    int dsmeState() const { return m_dsmeState; }
    quint32 lastLoginUid() const { return m_lastLoginUid; }
    void setLastLoginUid(quint32 uid) { m_lastLoginUid = uid; }
    int orientation() const { return m_orientation; }
    int displayRotation() const { return m_displayRotation; }

private slots:
    void onNameLost(const QString &name);
    void updateDsmeState(const QString &state);
    void updateDsmeOwner(const QString &owner);
    void onOwnerChanged(const QString &dbusName, const QString &prevOwner, const QString &curOwner);
    void processQueuedSetUpdatesEnabledCalls();

private:
    void connectSignals();
    void registerService();
    void updateDsmeStateInternal(int state);
    QDBusMessage callUserManager(const QString &method, const QVariantList &arguments = {});

    std::queue<std::unique_ptr<QueuedSetUpdatesEnabledCall>> m_queue;
    int m_dsmeState = -1;
    CompositorService *m_service;
    quint32 m_lastLoginUid = DefaultLastLoginUid;
    int m_orientation;
    int m_displayRotation;
    std::unique_ptr<MceHandler> m_mce;
    std::vector<std::shared_ptr<QTranslator>> m_translators;
    Compositor *m_owner;
};

} // namespace Talvor
