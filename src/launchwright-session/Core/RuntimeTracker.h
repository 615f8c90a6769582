#pragma once

#include "Core/Error.h"

#include <QObject>
#include <QString>
#include <memory>
#include <sys/types.h>
#include <utility>

namespace Core {

class RuntimeTrackerPrivate;

/// Knows every process the runtime manager started and reaps its children on a thread of its own:
/// nothing else in the process may wait for them.
class RuntimeTracker : public QObject {
    Q_OBJECT
public:
    /// How many exits of spawned, not yet registered children are kept for their registration.
    static constexpr int MaxEarlyExits = 256;

    static RuntimeTracker *instance();
    ~RuntimeTracker() override;

    /// Registers a started process under its instance or task id and waits for it.
    void addProcess(pid_t pid, const QString &processId);
    /// A child that was spawned and will be registered later: its exit before then is kept and
    /// reported once it is registered.
    void expectProcess(pid_t pid);
    /// A spawned child its launch gave up without registering it.
    void forgetProcess(pid_t pid);
    /// The instance or task id of the process or of its nearest registered ancestor; code 7 for none.
    std::pair<Error, QString> processIdForPid(pid_t pid) const;

signals:
    void applicationTerminated(const QString &appId, int exitStatus);

private:
    RuntimeTracker();

    std::unique_ptr<RuntimeTrackerPrivate> d;
    friend class RuntimeTrackerPrivate;
};

} // namespace Core
