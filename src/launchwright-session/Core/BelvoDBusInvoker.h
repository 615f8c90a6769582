#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

namespace Core {

class BelvoDBusInvokerPrivate;

/// Calls the activation method a D-Bus-activated application names, and tells only whether it worked.
class BelvoDBusInvoker : public QObject {
    Q_OBJECT
public:
    /// `method` is "interface.method"; a malformed one makes every invoke fail.
    BelvoDBusInvoker(const QString &service, const QString &path, const QString &method, QObject *parent);
    ~BelvoDBusInvoker() override;

    /// Sends the arguments as one string array; the outcome arrives as replyReceived.
    void invoke(const QStringList &arguments);

signals:
    void replyReceived(bool ok);

private:
    std::unique_ptr<BelvoDBusInvokerPrivate> d;
};

} // namespace Core
