#pragma once

#include "AskWindow.h"
#include "Queue.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariant>
#include <common/CallerLog.h>
#include <mlite5/MGConfItem.h>

/// The prompt service: owns "com.vinta.askwindow", turns privileged callers' requests into prompts
/// for the front end and takes the front end's answers back to the queue.
class AskWindowManager : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit AskWindowManager(QObject *parent = nullptr);
    /// Idle quit after `idleQuitMs` with nothing queued; finished prompts kept `keptPromptMs`.
    AskWindowManager(int idleQuitMs, int keptPromptMs, QObject *parent = nullptr);
    ~AskWindowManager() override;

    Q_INVOKABLE void queue(const QVariant &id, const QVariantMap &promptConfig);
    Q_INVOKABLE void discard(const QVariant &id);
    Q_INVOKABLE void finish(const QVariantMap &promptConfig);
    Q_INVOKABLE QString termsId(const QVariantMap &promptConfig) const;
    Q_INVOKABLE QVariantList registeredTerms() const;
    Q_INVOKABLE bool registerTerms(const QVariantMap &promptConfig);
    Q_INVOKABLE bool unregisterTerms(const QVariantMap &promptConfig);

public slots:
    void showTermsPrompt(const QVariantMap &promptConfig);
    void showPendingPrompts();
    void showStorageDevicePrompt(const QVariantMap &device);
    void showInfoWindow(const QString &title, const QString &subtitle, const QString &body);
    QDBusObjectPath newPermissionPrompt(const QString &desktopFile, const PermissionClassMap &permissions);
    void clearPromptsQueue();

signals:
    void createTermsPrompt(QVariant id, QVariantMap promptConfig);
    void createStorageDevicePrompt(QVariant id, QVariantMap promptConfig);
    void createInfoWindow(QVariant id, QVariantMap promptConfig);
    void createPermissionPrompt(QVariant id, QVariantMap promptConfig);
    void showPromptUi(QVariantMap promptConfig);
    void hidePromptUi();

private:
    /// Whether the caller may ask; one that may not is answered AccessDenied and the refusal line
    /// is written as one of its few a minute.
    bool isCallerPrivileged(Common::OwnText refusal = "Ignoring message from unprivileged source");
    void scheduleQuitIfEmpty();
    QVariant makePrompt(AskWindow::ReplyFunction reply);

    MGConfItem m_pending;
    AskWindow::Queue m_queue;
    int m_idleQuitMs;
};
