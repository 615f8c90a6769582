#pragma once

#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class AuthUiClient;
class AuthUiClientPrivateAdaptor;
class AuthUiPart;
class QQmlComponent;
class QQmlEngine;
class WicketdConnection;

/// The working part of an authentication dialog: its connection to the daemon, the D-Bus object
/// through which the daemon sends the steps, and the loader of the methods' page files.
class AuthUiClientPrivate : public QObject {
    Q_OBJECT

public:
    explicit AuthUiClientPrivate(AuthUiClient *client);
    ~AuthUiClientPrivate() override;

    /// Where the page `name` of the method folder `subdirectory` lies; an empty subdirectory names
    /// this module's own pages.
    static QString pagePath(const QString &subdirectory, const QString &name);

    /// The page's component, made once per file and kept; none while the file is missing.
    QQmlComponent *loadFactorPageComponent(QQmlEngine *engine, const QString &subdirectory, const QString &name);
    /// The page's info object, made once per file and kept; none while the file is missing or
    /// cannot make one.
    QObject *loadPageInfo(QQmlEngine *engine, const QString &subdirectory, const QString &name);
    /// The engine of the dialog's QML context; a dialog outside QML cannot show pages, and the
    /// process ends with exit status 22.
    QQmlEngine *getQmlEngine() const;

    void setUid(uint uid);
    void registerForUid();
    void setResponse(const QVariantMap &response, bool mainPage);
    void cancel();
    void mainPageAbandoned();

    void setPid(uint pid);
    void setUserLogin(const QString &login);
    void setEmergency(bool emergency);
    void setShowMainPage(bool show);
    void setCheckInProgress(bool inProgress);
    void setTextForButton(const QString &text);

    uint uid = 0;
    uint pid = 0;
    QString userLogin;
    bool emergency = true;
    bool showMainPage = false;
    bool checkInProgress = false;
    QString textForButton;
    AuthUiPart *prePart = nullptr;
    AuthUiPart *mainPart = nullptr;
    /// The folder argument of the last info page that was found.
    QString lastInfoSubdirectory;

public Q_SLOTS:
    /// The daemon's next step: one map for both parts, or a map for the pre part and one for the
    /// main part; an empty list when the encrypted storage is open.
    void NextMethod(const QVariantList &params);

private:
    void handleOwnerChanged(const QString &newOwner);
    bool connected() const;
    void callAsync(const QString &method, const QVariantList &arguments = {});
    QString buttonText(const QVariantMap &step) const;

    AuthUiClient *const q;
    AuthUiClientPrivateAdaptor *m_adaptor;
    WicketdConnection *m_connection;
    QDBusServiceWatcher m_watcher;
    QHash<QString, QQmlComponent *> m_components;
    QHash<QString, QObject *> m_infos;
};
