/*
 * Appends one line per event to the file named by an environment variable: kind, event number and
 * escaped text, separated by tabs. log_event checks its input and builds the whole line in memory,
 * then appendLine opens, writes and closes the file. No state is kept between calls, so a changed
 * variable takes effect at the next one.
 */
#include "zyllog/zyllog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *eventFileVariable = "ZYLLOG_EVENT_FILE";

// Escaping keeps tabs and newlines free to separate fields and records. Doubling the backslash
// makes it reversible: a real newline becomes \n, a typed backslash and n become \\n. Bytes from
// 0x80 up pass unchanged, so UTF-8 stays readable.
void appendEscaped(std::string &line, const char *text)
{
    for (const char *p = text; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        switch (byte) {
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                // Room for four characters and the terminating null: byte 7 gives \x07.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                line += hex;
            } else {
                line += *p;
            }
        }
    }
}

// One write per record on an O_APPEND descriptor keeps records of concurrent writers whole.
bool appendLine(const char *path, const std::string &line)
{
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(fd, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0) {
            // close may overwrite errno, so the error of the failed write is kept for the caller.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return ::close(fd) == 0;
}

} // namespace

// A C caller cannot meet an exception, so running out of memory is reported like any other failure.
extern "C" int log_event(uint8_t kind, int32_t event, const char *text)
{
    if (!text) {
        errno = EINVAL;
        return -1;
    }
    const char *path = std::getenv(eventFileVariable);
    if (!path || !*path)
        return 0;
    try {
        std::string line = std::to_string(kind) + '\t' + std::to_string(event) + '\t';
        appendEscaped(line, text);
        line += '\n';
        return appendLine(path, line) ? 0 : -1;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}
