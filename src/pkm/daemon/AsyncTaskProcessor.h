#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <thread>

namespace Daemon {

/// Runs queued tasks one at a time, in the order they were pushed, on a worker thread of its own.
/// A task answers its own caller; tasks still queued when the processor is destroyed are dropped
/// without being run.
class AsyncTaskProcessor {
public:
    using Task = std::function<void()>;

    AsyncTaskProcessor();
    AsyncTaskProcessor(const AsyncTaskProcessor &) = delete;
    AsyncTaskProcessor &operator=(const AsyncTaskProcessor &) = delete;
    /// Lets a running task finish, then stops the worker.
    ~AsyncTaskProcessor();

    /// Callable from any thread, also from inside a running task.
    void push(const Task &task);

    /// A push for threads that may outlive the processor (a proxy's event loop): once the processor
    /// is being destroyed, it drops the tasks unrun.
    std::function<void(Task)> poster();

private:
    struct Gate {
        explicit Gate(AsyncTaskProcessor *processor)
            : processor(processor)
        {
        }
        std::mutex mutex;
        AsyncTaskProcessor *processor;
    };

    void process();
    void returnFreedMemory();
    static void runGuarded(const Task &task);

    std::queue<Task, std::deque<Task>> m_tasks;
    std::shared_mutex m_mutex;
    std::condition_variable_any m_condition;
    std::atomic<bool> m_running{true};
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>(this);
    std::thread m_worker;
};

} // namespace Daemon
