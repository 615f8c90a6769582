#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Common {

/// Runs the file-system work of one step on a few threads, one folder per thread at a time: the
/// kernel adds and drops the entries of one folder one after another, while different folders go
/// on side by side. Jobs posted under one key (a folder) run in their order on one thread. The
/// first job that throws stops the whole batch: the jobs not begun are dropped, and the posting
/// thread gets that exception, once no job runs any more, from its next post, done, waitFor or
/// wait. With a single worker every job runs inside post, on the posting thread, as plain
/// sequential code would.
class FolderWorkers {
public:
    /// A job learns which worker runs it (0 up to count() - 1), for state it keeps per thread.
    using Job = std::function<void(std::size_t worker)>;
    using Ticket = std::size_t;

    /// count: the most threads to run, at least one; they start as work comes. maxQueuedBytes: how
    /// much data the posted jobs may hold before post waits for them to run.
    explicit FolderWorkers(std::size_t count = affinityCount(), std::size_t maxQueuedBytes = 16 << 20);
    FolderWorkers(const FolderWorkers &) = delete;
    FolderWorkers &operator=(const FolderWorkers &) = delete;
    /// Drops the jobs not begun and waits for the running ones; never throws.
    ~FolderWorkers();

    /// The number of processors this process may run on (its CPU affinity), at least one.
    static std::size_t affinityCount();
    /// For steps whose workers mostly wait for the disk, such as removals on a file system that
    /// discards each freed block before the call returns: a few per processor, one on a single one.
    static std::size_t waitingCount();

    std::size_t count() const { return m_count; }

    /// So few items of work that the posting thread does them itself.
    static constexpr std::size_t kFewItems = 32;

    /// Queues the job behind the earlier ones of its key; `bytes` is the size of the data it holds.
    Ticket post(const std::string &key, Job job, std::size_t bytes = 0);
    /// Whether the ticket's job has run.
    bool done(Ticket ticket);
    /// Waits until the ticket's job has run.
    void waitFor(Ticket ticket);
    /// Waits until every posted job has run.
    void wait();

    /// How the jobs of postEach share the workers.
    enum class Spread {
        /// The items of one key go to one worker, in order: for work that the kernel takes one at
        /// a time in a folder anyway (making entries).
        ByKey,
        /// Any worker takes any job, and a job takes consecutive items of any keys: for work whose
        /// slow part runs beside the folder's lock (freeing what a removed entry held).
        Freely,
    };

    /// Posts work(item, worker) for each item: runs of consecutive items of one key (keyOf(item))
    /// go to a worker together, at most `batch` in a job, as handing over each alone would cost
    /// about as much as the work. The items must stay in place until the jobs have run.
    template <typename Item, typename KeyOf, typename Work>
    void postEach(const std::vector<Item> &items, KeyOf &&keyOf, const Work &work, Spread spread = Spread::ByKey,
                  std::size_t batch = 64)
    {
        // Starting a thread would cost more than so little work.
        if (items.size() <= kFewItems && m_workers.empty()) {
            for (const Item &item : items)
                work(item, 0);
            return;
        }
        std::size_t begin = 0;
        while (begin < items.size()) {
            const std::string key = keyOf(items[begin]);
            std::size_t end = begin + 1;
            while (end < items.size() && end - begin < batch && (spread == Spread::Freely || keyOf(items[end]) == key))
                ++end;
            const std::string jobKey = spread == Spread::ByKey ? key : std::to_string(begin);
            post(jobKey, [first = items.data() + begin, last = items.data() + end, work](std::size_t worker) {
                for (const Item *item = first; item != last; ++item)
                    work(*item, worker);
            });
            begin = end;
        }
    }

private:
    struct Queued {
        Ticket ticket;
        std::string key;
        Job job;
        std::size_t bytes;
    };
    struct Worker {
        std::deque<Queued> queue;
        bool busy = false;
        std::condition_variable work;
        std::thread thread;
    };
    using Lock = std::unique_lock<std::mutex>;
    struct KeyState {
        std::size_t worker;
        std::size_t outstanding;
    };

    void run(Worker &worker, std::size_t index);
    /// The worker for a key: its current one, an idle one, a new one, or the least busy.
    std::size_t workerFor(const std::string &key);
    void account(const Queued &job);
    void fail(std::exception_ptr failure);
    /// Throws the batch's failure once no job runs; returns when there is none.
    void throwFailure(Lock &lock);

    const std::size_t m_count;
    const std::size_t m_maxQueuedBytes;
    std::mutex m_mutex;
    std::condition_variable m_progress;
    std::vector<std::unique_ptr<Worker>> m_workers;
    /// Keys with jobs not run yet, with their worker.
    std::map<std::string, KeyState, std::less<>> m_keys;
    std::vector<bool> m_done;
    std::size_t m_pending = 0;
    std::size_t m_running = 0;
    std::size_t m_queuedBytes = 0;
    std::exception_ptr m_failure;
    bool m_stopping = false;
    /// No thread could be started: every job runs inside post.
    bool m_inline = false;
};

} // namespace Common
