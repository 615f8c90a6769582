#include "AsyncTaskProcessor.h"

#include "common/DisplayText.h"
#include "common/Log.h"

#include <malloc.h>
#include <mutex>

namespace Daemon {

AsyncTaskProcessor::AsyncTaskProcessor()
    : m_worker(&AsyncTaskProcessor::process, this)
{
}

AsyncTaskProcessor::~AsyncTaskProcessor()
{
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->processor = nullptr;
    }
    {
        // Changed under the lock, so that a worker about to wait cannot miss the wake-up.
        std::unique_lock lock(m_mutex);
        m_running = false;
    }
    m_condition.notify_one();
    m_worker.join();
}

void AsyncTaskProcessor::push(const Task &task)
{
    {
        std::unique_lock lock(m_mutex);
        m_tasks.push(task);
    }
    m_condition.notify_one();
}

std::function<void(AsyncTaskProcessor::Task)> AsyncTaskProcessor::poster()
{
    return [gate = m_gate](Task task) {
        std::lock_guard lock(gate->mutex);
        if (gate->processor)
            gate->processor->push(task);
    };
}

void AsyncTaskProcessor::process()
{
    while (m_running) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return !m_tasks.empty() || !m_running; });
            if (!m_running)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        runGuarded(task);
        task = nullptr;
        returnFreedMemory();
    }
}

// An operation over many files leaves tens of megabytes of freed heap in scattered pieces that the
// allocator keeps; a daemon that idles between operations gives them back once the queue is empty.
void AsyncTaskProcessor::returnFreedMemory()
{
    {
        std::shared_lock lock(m_mutex);
        if (!m_tasks.empty())
            return;
    }
    ::malloc_trim(0);
}

// Tasks answer their callers themselves; whatever still escapes one must not end the worker, or
// every later request would wait forever.
void AsyncTaskProcessor::runGuarded(const Task &task)
{
    try {
        task();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "A queued task failed: " << Common::displayText(e.what());
    } catch (...) {
        Common::Log(Common::LogLevel::Error) << "A queued task failed with an unknown exception";
    }
}

} // namespace Daemon
