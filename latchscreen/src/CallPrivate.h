/*
 * Declares the state machine behind Call. Separate statuses for ofono, for the audio resources and
 * for the call as its user sees it advance on their own, and the private steps move them on as
 * D-Bus replies and resource events arrive. Changes that concern the user are emitted as signals
 * of m_owner.
 */
#pragma once

#include "Call.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <resourceqt5/ResourceSet.h>

class QDBusInterface;
class QDBusPendingCallWatcher;

namespace Talvor {

/// The telephony flow, the audio resources and the routing of Call.
class CallPrivate : public QObject {
    Q_OBJECT

public:
    // A call runs through Idle, Initializing, Ready and Calling in that order. OfonoIdle and
    // OfonoError both count as not calling, so either allows a new makeCall().
    enum OfonoStatus { OfonoIdle, OfonoInitializing, OfonoReady, OfonoCalling, OfonoError };
    // A first call goes through Prepared, Requested, Granted and Released; a later one starts
    // again at Requested, as the set already exists.
    enum ResourceStatus {
        NoResources,
        ResourcesPrepared,
        ResourcesRequested,
        ResourcesGranted,
        ResourcesReleased,
        ResourcesLost,
        ResourcesFailed
    };

    explicit CallPrivate(Call *owner);
    ~CallPrivate() override;

    void makeCall(const QString &phoneNumber);
    void endCall();
    bool calling() const;
    void enableSpeaker();
    void disableSpeaker();
    void toggleSpeaker();
    /// What the destruction of the call leaves behind: no call up, no resources held.
    void shutDown();

    Call::Status status() const { return m_status; }
    bool speakerEnabled() const { return m_speakerEnabled; }

signals:
    void resourceStatusChanged();
    void ofonoStatusChnaged();

private slots:
    // These four are connected by SLOT() strings, so they must stay slots and keep their parameter
    // types; a mismatch shows up only at run time.
    void ofonoModemPropertyChanged(const QString &name, const QDBusVariant &value);
    void ofonoVoiceCallCheckEmergencyNumber(const QVariantMap &properties);
    void ohmRouteChanged(const QString &route, uint flags);
    void onCallRemoved(const QDBusObjectPath &call);

private:
    void setStatus(Call::Status status);
    void setOfonoStatus(OfonoStatus status);
    void setResourceStatus(ResourceStatus status);
    void setSpeakerEnabled(bool enabled);
    void fail(OfonoStatus ofonoStatus = OfonoError);

    void startOfono();
    void setupVoiceCallManager(const QList<QDBusObjectPath> &modems);
    void setupModem();
    void readEmergencyNumbers();
    void dialIfReady();
    void onDialFinished(QDBusPendingCallWatcher *watcher);
    void hangUp();

    void prepareResources();
    void setupResourceSet();
    void acquireResources();
    void onResourcesGranted();
    void onResourcesDenied();
    void onResourceError(quint32 code, const QString &text);
    void releaseResources();
    void dropResources();
    void enableEmergencyCallMode();
    void disableEmergencyCallMode();
    void switchRoute(const char *method, const QString &feature, const char *failure);
    void switchSpeaker(const char *method, const char *failure);

    std::unique_ptr<QDBusInterface> m_routeManager;
    // Also holds the modem path that setupModem() and readEmergencyNumbers() use.
    std::unique_ptr<QDBusInterface> m_voiceCallManager;
    std::unique_ptr<QDBusInterface> m_modem;
    // When empty, 112 is dialled.
    QString m_number;
    // Taken from the Dial reply and cleared when the call ends.
    QString m_callPath;
    bool m_speakerEnabled = false;
    OfonoStatus m_ofonoStatus = OfonoIdle;
    ResourceStatus m_resourceStatus = NoResources;
    Call::Status m_status = Call::NoStatus;
    std::unique_ptr<ResourcePolicy::ResourceSet> m_resourceSet;
    Call *m_owner;
};

} // namespace Talvor
