#pragma once

#include "NameOwnerWatch.h"
#include "ObexTransferManager.h"

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

/// The transfer user interface's endpoint for the OBEX push agent: owns "com.vinta.obex" on the
/// session bus with "/agent_ui" and hands each of the agent's calls to the manager, with the same
/// arguments. Only the push agent (the owner of "ru.talvoros.bluetoothobexagent") is heard; any other
/// caller gets AccessDenied, so that no program can announce a push that lets a file in unasked.
/// A QML scene places one beside its ObexTransferManager.
class ObexAgentEndpoint : public QObject, public QQmlParserStatus, protected QDBusContext {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("D-Bus Interface", "com.vinta.obex")
    Q_PROPERTY(ObexTransferManager *manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(bool registered READ isRegistered NOTIFY registeredChanged)

public:
    static constexpr const char *ServiceName = "com.vinta.obex";
    static constexpr const char *ObjectPath = "/agent_ui";

    explicit ObexAgentEndpoint(QObject *parent = nullptr);
    ~ObexAgentEndpoint() override;

    ObexTransferManager *manager() const { return m_manager; }
    void setManager(ObexTransferManager *manager);
    bool isRegistered() const { return m_registered; }

    /// Publishes the endpoint; done by itself when made from QML.
    bool registerOnBus();

    void classBegin() override {}
    void componentComplete() override { registerOnBus(); }

public slots:
    Q_SCRIPTABLE void authorizePush(const QString &transferPath, const QString &sessionPath, const QString &fileName,
                                    const QString &fileType, int fileSize, bool autoAccept);
    Q_SCRIPTABLE void transferProgressChanged(const QString &transferPath, qulonglong transferred);
    Q_SCRIPTABLE void transferStatusChanged(const QString &transferPath, int status);
    Q_SCRIPTABLE void pendingTransferCanceled(const QString &transferPath);

signals:
    void managerChanged();
    void registeredChanged();

private:
    /// The manager, when the call comes from the push agent (or not over D-Bus); else null, the
    /// caller refused.
    ObexTransferManager *managerForCaller();

    QPointer<ObexTransferManager> m_manager;
    NameOwnerWatch m_agent;
    bool m_registered = false;
};

/// Makes the module "ru.talvoros.btpairer" 1.0 known to QML: ObexTransferManager and ObexAgentEndpoint.
void registerObexTransferTypes();
