/*
 * Hands jobs to worker threads that each drain a queue of their own. post chooses the worker
 * through workerFor and queues the job; run executes it with the mutex released and settles the
 * counters through account. Once threads exist, m_mutex guards the queues, counters, keys, tickets
 * and failure, and m_progress wakes the posting side. A recorded failure is never cleared, so
 * later calls throw it again.
 */
#include "foundation/FolderWorkers.h"

#include <algorithm>
#include <sched.h>
#include <system_error>

namespace Common {

FolderWorkers::FolderWorkers(std::size_t count, std::size_t maxQueuedBytes)
    : m_count(std::max<std::size_t>(count, 1))
    , m_maxQueuedBytes(maxQueuedBytes)
    , m_inline(m_count == 1)
{
}

FolderWorkers::~FolderWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so that a worker cannot miss it between testing its condition and
        // falling asleep.
        m_stopping = true;
        for (const auto &worker : m_workers) {
            worker->queue.clear();
            worker->work.notify_one();
        }
    }
    // The mutex is free again by now; a worker needs it to leave run, so joining while holding it
    // would hang.
    for (const auto &worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

std::size_t FolderWorkers::affinityCount()
{

    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(CPU_COUNT(&set), 1);
}

std::size_t FolderWorkers::waitingCount()
{
    constexpr std::size_t kPerProcessor = 4;
    constexpr std::size_t kMost = 64;
    const std::size_t processors = affinityCount();
    // Two processors give 8 workers; 16 or more give 64.
    return processors == 1 ? 1 : std::min(processors * kPerProcessor, kMost);
}

FolderWorkers::Ticket FolderWorkers::post(const std::string &key, Job job, std::size_t bytes)
{
    if (m_inline) {
        job(0);
        m_done.push_back(true);
        return m_done.size() - 1;
    }
    Lock lock(m_mutex);
    // An empty total admits a job larger than the whole limit, which would otherwise wait forever.
    // Running jobs still count, as account subtracts their bytes only afterwards.
    m_progress.wait(lock, [&] { return m_failure || m_queuedBytes == 0 || m_queuedBytes + bytes <= m_maxQueuedBytes; });
    throwFailure(lock);
    const Ticket ticket = m_done.size();
    const std::size_t index = workerFor(key);
    // workerFor has just found that not even a first thread can start, so the job runs here,
    // without the mutex.
    if (m_inline) {
        lock.unlock();
        job(0);
        lock.lock();
        m_done.push_back(true);
        return ticket;
    }
    m_done.push_back(false);
    Worker &worker = *m_workers[index];
    worker.queue.push_back({ticket, key, std::move(job), bytes});
    ++m_pending;
    m_queuedBytes += bytes;
    worker.work.notify_one();
    return ticket;
}

bool FolderWorkers::done(Ticket ticket)
{
    if (m_inline)
        return true;
    Lock lock(m_mutex);
    throwFailure(lock);
    return m_done.at(ticket);
}

void FolderWorkers::waitFor(Ticket ticket)
{
    if (m_inline)
        return;
    Lock lock(m_mutex);
    m_progress.wait(lock, [&] { return m_failure || m_done.at(ticket); });
    throwFailure(lock);
}

void FolderWorkers::wait()
{
    if (m_inline)
        return;
    Lock lock(m_mutex);
    m_progress.wait(lock, [&] { return m_failure || m_pending == 0; });
    throwFailure(lock);
}

void FolderWorkers::run(Worker &worker, std::size_t index)
{
    Lock lock(m_mutex);
    for (;;) {
        worker.work.wait(lock, [&] { return m_stopping || !worker.queue.empty(); });
        if (m_stopping)
            return;
        Queued job = std::move(worker.queue.front());
        worker.queue.pop_front();
        worker.busy = true;
        ++m_running;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job.job(index);
        } catch (...) {
            failure = std::current_exception();
        }
        // What the job holds goes before the lock is taken again.
        job.job = nullptr;
        lock.lock();
        worker.busy = false;
        --m_running;
        // The failed job is settled here itself, since fail only settles those still queued.
        account(job);
        if (failure)
            fail(failure);
        m_progress.notify_all();
    }
}

std::size_t FolderWorkers::workerFor(const std::string &key)
{
    // A key with unfinished jobs stays with its worker even when others are idle, or its jobs
    // could overtake one another.
    const auto known = m_keys.find(key);
    if (known != m_keys.end()) {
        ++known->second.outstanding;
        return known->second.worker;
    }
    const auto load = [](const Worker &worker) { return worker.queue.size() + (worker.busy ? 1 : 0); };
    std::size_t chosen = m_workers.size();
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (load(*m_workers[i]) == 0) {
            chosen = i;
            break;
        }
    }
    if (chosen == m_workers.size() && m_workers.size() < m_count) {
        auto worker = std::make_unique<Worker>();
        try {
            // The new thread blocks on the mutex, which post holds until the worker is listed and
            // has its job.
            worker->thread = std::thread([this, raw = worker.get(), chosen] { run(*raw, chosen); });
            m_workers.push_back(std::move(worker));
        } catch (const std::system_error &) {
            // Threads are a limited resource: the ones running take the work, or this thread.
            m_inline = m_workers.empty();
            chosen = m_workers.size();
        }
    }
    if (m_inline)
        return 0;
    if (chosen == m_workers.size()) {
        chosen = static_cast<std::size_t>(
            std::min_element(m_workers.begin(), m_workers.end(),
                             [&load](const auto &a, const auto &b) { return load(*a) < load(*b); }) -
            m_workers.begin());
    }
    m_keys.emplace(key, KeyState{chosen, 1});
    return chosen;
}

void FolderWorkers::account(const Queued &job)
{
    m_done[job.ticket] = true;
    --m_pending;
    m_queuedBytes -= job.bytes;
    const auto key = m_keys.find(job.key);
    // With nothing of the key left to run, its next job may go to another worker without breaking
    // the order.
    if (key != m_keys.end() && --key->second.outstanding == 0)
        m_keys.erase(key);
}

// Keeps the first failure only. Dropped jobs are marked done as well, but done and waitFor check
// m_failure before reporting, so they are not taken for jobs that ran.
void FolderWorkers::fail(std::exception_ptr failure)
{
    if (m_failure)
        return;
    m_failure = std::move(failure);
    for (const auto &worker : m_workers) {
        for (const Queued &job : worker->queue)
            account(job);
        worker->queue.clear();
    }
}

void FolderWorkers::throwFailure(Lock &lock)
{
    if (!m_failure)
        return;
    // Waiting releases the mutex, which the running workers need to finish. The caller gets the
    // exception only when no job can still be using its data.
    m_progress.wait(lock, [this] { return m_running == 0; });
    std::rethrow_exception(m_failure);
}

} // namespace Common
