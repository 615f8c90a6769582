#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class AuthUiClientPrivate;
class AuthUiPart;
class QQmlComponent;

/// The state of one page area and how a step changes it.
class AuthUiPartPrivate : public QObject {
    Q_OBJECT

public:
    AuthUiPartPrivate(AuthUiPart *part, AuthUiClientPrivate *client, bool main);

    /// Shows the page `page` of the step `map`: the method's page, or the built-in stand-in when it
    /// is missing, with the method's info object.
    void update(const QString &page, const QVariantMap &map);
    /// Shows nothing, with state, result code and parameters reset.
    void clearAll();
    void updateState(int state);
    void updateResultCode(int resultCode);
    void updateParams(const QVariantMap &params);

    QQmlComponent *factor = nullptr;
    QObject *info = nullptr;
    int state = 0;
    int resultCode = 0;
    QVariantMap params;
    AuthUiClientPrivate *const client;
    const bool main;

private:
    AuthUiPart *const q;
};
