#pragma once

#include <libwicketd/wicketplugininterface.h>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

namespace Platform::Wicketd {

/// The authentication methods the daemon runs: every plug-in of one folder that implements the
/// method interface, loaded with the Qt plug-in loader as the daemon loads them and reached by the
/// method's name. It answers the methods' option messages and runs authentication attempts through
/// them, turning what the methods tell the daemon into outcomes and option notifications.
class MethodHost : public QObject {
    Q_OBJECT
public:
    /// Receives whether the attempt passed every method.
    using Outcome = std::function<void(bool passed)>;

    /// Loads the plug-ins of `folder`; throws when the folder cannot be read.
    explicit MethodHost(const QString &folder, QObject *parent = nullptr);
    ~MethodHost() override;

    bool isEmpty() const { return m_methods.empty(); }
    bool hosts(const QString &method) const { return find(method) != nullptr; }

    /// Answers a "get-option" or "set-option" message to a hosted method; other messages come back
    /// as they were.
    QVariant message(const QString &method, const QVariantMap &message);

    /// Runs an attempt for `uid` through every method, lowest priority first, until one refuses.
    /// The methods cannot tell attempts apart, so a new attempt ends a running one as refused.
    void authenticate(uint uid, const QVariantMap &params, Outcome outcome);

Q_SIGNALS:
    /// A hosted method's option changed, through "set-option" or the method's own notice.
    void optionChanged(const QString &method, uint uid, const QString &name, const QVariant &value);

private:
    struct Method {
        WicketPluginInterface *plugin;
        QString name;
        int priority;
    };
    struct Attempt {
        uint uid;
        QVariantMap params;
        size_t next;
        Outcome outcome;
    };

    void load(const QString &path);
    WicketPluginInterface *find(const QString &method) const;
    void handleDaemonCall(const Method &method, const QString &call, const QVariantList &args);
    void runNext();
    void end(bool passed);

    std::vector<Method> m_methods;
    std::optional<Attempt> m_attempt;
    // The method whose answer the running attempt waits for.
    WicketPluginInterface *m_waitingFor = nullptr;
};

} // namespace Platform::Wicketd
