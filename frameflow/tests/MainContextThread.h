#pragma once

#include <glib.h>

#include <thread>

namespace Talvor {
namespace FrameFlow {

/// Dispatches the default main context on a thread of its own, where the codec pipelines' bus
/// messages (end of stream, errors) arrive. Running once constructed.
class MainContextThread {
public:
    MainContextThread()
        : m_loop(g_main_loop_new(nullptr, FALSE))
        , m_thread([this] { g_main_loop_run(m_loop); })
    {
        while (!g_main_loop_is_running(m_loop))
            std::this_thread::yield();
    }
    ~MainContextThread()
    {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
    }
    MainContextThread(const MainContextThread &) = delete;
    MainContextThread &operator=(const MainContextThread &) = delete;

private:
    GMainLoop *m_loop;
    std::thread m_thread;
};

} // namespace FrameFlow
} // namespace Talvor
