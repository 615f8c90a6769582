#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

/// A sign-on session as `Auth` uses it: one exchange started by `process`, answered by `response`
/// or `error`.
class SignOnSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void process(const QVariantMap &sessionData, const QString &mechanism) = 0;

signals:
    void response(const QVariantMap &sessionData);
    void error(int type, const QString &message);
};

/// A stored sign-on identity: opens and destroys sessions on it.
class SignOnIdentity {
public:
    virtual ~SignOnIdentity() = default;
    virtual quint32 id() const = 0;
    virtual SignOnSession *createSession(const QString &method) = 0;
    /// Cuts the session's signals and disposes of it.
    virtual void destroySession(SignOnSession *session) = 0;
};

/// Opens the identity stored under a credentials id; null when there is none.
using SignOnIdentityOpener = std::function<std::unique_ptr<SignOnIdentity>(quint32 credentialsId)>;
