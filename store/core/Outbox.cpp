/*
 * Runs posted functions one by one on a single thread, which shares the queue and the closed flag
 * with callers under one mutex.
 */
#include "Outbox.h"

#include "common/Log.h"

#include <exception>

namespace Core {

// m_thread is declared last, so the mutex, condition and queue exist before run() uses them.
Outbox::Outbox()
    : m_thread(&Outbox::run, this)
{
}

Outbox::~Outbox()
{
    close();
}

void Outbox::post(std::function<void()> send)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_pending.push_back(std::move(send));
    }
    m_condition.notify_one();
}

void Outbox::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_condition.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void Outbox::run()
{
    while (true) {
        std::function<void()> send;
        {
            std::unique_lock lock(m_mutex);
            // Once closed, this no longer blocks: the loop drains what is left and returns on
            // empty.
            m_condition.wait(lock, [this] { return m_closed || !m_pending.empty(); });
            if (m_pending.empty())
                return;
            send = std::move(m_pending.front());
            m_pending.pop_front();
        }
        try {
            // Called without the lock, so a send may itself post().
            send();
        } catch (const std::exception &error) {
            Common::Log(Common::LogLevel::Error) << error.what();
        }
    }
}

} // namespace Core
