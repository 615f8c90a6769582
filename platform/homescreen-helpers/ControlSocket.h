#pragma once

#include <functional>
#include <map>
#include <string>

struct wl_event_loop;
struct wl_event_source;

namespace HomescreenHelpers {

/// A listening Unix socket on the compositor's event loop that reads commands, one per line, and
/// writes the answer of each as one line.
class ControlSocket {
public:
    using Handler = std::function<std::string(const std::string &line)>;

    ControlSocket(struct ::wl_event_loop *loop, Handler handler);
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;
    ~ControlSocket();

    /// Listens at the path (replacing a stale socket); false with errno set when that fails.
    bool listen(const std::string &path);

private:
    struct Connection {
        struct ::wl_event_source *source = nullptr;
        std::string buffer;
    };

    static int onListenerReadable(int fd, uint32_t mask, void *data);
    static int onConnectionReadable(int fd, uint32_t mask, void *data);
    void closeConnection(int fd);

    struct ::wl_event_loop *m_loop;
    Handler m_handler;
    int m_fd = -1;
    std::string m_path;
    struct ::wl_event_source *m_source = nullptr;
    std::map<int, Connection> m_connections;
};

} // namespace HomescreenHelpers
