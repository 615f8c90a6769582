/*
 * Implements the seat monitor on systemd's sd-login: the factory opens a monitor, and the wrapper
 * it returns owns the handle until destruction.
 */
#include "service/LoginMonitor.h"

#include <systemd/sd-login.h>

namespace System {
namespace {

class SdLoginMonitor final : public LoginMonitor {
public:
    explicit SdLoginMonitor(sd_login_monitor *monitor)
        : m_monitor(monitor)
    {
    }
    ~SdLoginMonitor() override { sd_login_monitor_unref(m_monitor); }

    int fileDescriptor() override { return sd_login_monitor_get_fd(m_monitor); }
    // Any negative result reads as false, so `user` counts only when this returns true.
    bool activeUser(uid_t &user) override { return sd_seat_get_active("seat0", nullptr, &user) >= 0; }
    void flush() override { sd_login_monitor_flush(m_monitor); }

private:
    sd_login_monitor *m_monitor;
};

} // namespace

std::unique_ptr<LoginMonitor> LoginMonitor::openSeatMonitor()
{
    sd_login_monitor *monitor = nullptr;
    // Failure is a negative errno, so the wrapper is built only around an opened monitor.
    if (sd_login_monitor_new("seat", &monitor) < 0)
        return nullptr;
    return std::make_unique<SdLoginMonitor>(monitor);
}

} // namespace System
