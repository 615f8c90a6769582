#pragma once

#include <QObject>
#include <QVariantMap>

class AuthUiClientPrivate;
class AuthUiPartPrivate;
class QQmlComponent;

/// One page area of an authentication dialog: the page component to show for the current step, the
/// authentication method's info object, and the step's state, result code and parameters.
class AuthUiPart : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQmlComponent *factor READ factor NOTIFY factorChanged)
    Q_PROPERTY(QObject *info READ info NOTIFY infoChanged)
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(int resultCode READ resultCode NOTIFY resultCodeChanged)
    Q_PROPERTY(QVariantMap params READ params NOTIFY paramsChanged)

public:
    /// A part without a dialog, as QML creates it: it stays empty.
    explicit AuthUiPart(QObject *parent = nullptr);
    /// A part of the dialog `client`; `main` tells the main part from the pre part.
    AuthUiPart(AuthUiClientPrivate *client, bool main, QObject *parent);
    ~AuthUiPart() override;

    QQmlComponent *factor() const;
    QObject *info() const;
    int state() const;
    int resultCode() const;
    QVariantMap params() const;

Q_SIGNALS:
    void factorChanged();
    void infoChanged();
    void stateChanged();
    void resultCodeChanged();
    void paramsChanged();
    /// Emitted at the end of every update of the part.
    void updated();

private:
    friend class AuthUiClientPrivate;
    friend class AuthUiPartPrivate;
    AuthUiPartPrivate *d;
};
