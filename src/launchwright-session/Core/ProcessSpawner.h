#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace Core {

struct ChildIPC;
class ProcessSpawnerPrivate;

/// Called in the forked child before it reads its environment and arguments: applies the set-up
/// the parent sends. Runs between fork and exec: no Qt, no allocation.
using SetupChildCb = std::function<void(ChildIPC &)>;

/// Starts a process in two phases: fork now, and exec once the parent has sent the set-up, the
/// environment and the arguments. A spawner destroyed before that ends its child with status 1. The
/// program gets descriptors 0-2 and those kept, none of the runtime manager's others.
class ProcessSpawner {
public:
    ProcessSpawner();
    ProcessSpawner(const ProcessSpawner &) = delete;
    ProcessSpawner &operator=(const ProcessSpawner &) = delete;
    virtual ~ProcessSpawner();

    /// Forks; the child's pid, or -1. At most once per spawner.
    pid_t spawn(const SetupChildCb &setupChild);
    /// Descriptors besides 0-2 that the program inherits; the child closes every other one before
    /// it executes. Set before spawn.
    void setKeptFds(const QVector<int> &fds);
    void setEnvironment(const QList<QByteArray> &environment);
    void setArguments(const QList<QByteArray> &arguments);
    /// Sends the environment and the arguments; the child then executes.
    bool exec();

    bool writeData(const char *data, quint64 length);
    bool writeInt(int value);

private:
    std::unique_ptr<ProcessSpawnerPrivate> d;
};

} // namespace Core
