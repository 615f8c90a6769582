// An environment file of arbitrary bytes rewritten with a last-login record, as the unlock screen
// rewrites /etc/environment: the first four bytes are the user id (little-endian), the rest is the
// file. The file must come back byte for byte, but for its record lines, each set to the new value
// and ended with a newline, and keep its mode; a file too large to read must stay as it was.
#include "LastLoginRecord.h"

#include <QString>
#include <QtEndian>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The file the rewrite must give, worked out line by line apart from the code under test.
std::string expectedRewrite(const std::string &content, quint32 uid)
{
    const std::string key = "LAST_LOGIN_UID=";
    std::string result;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t newline = content.find('\n', start);
        const std::size_t end = newline == std::string::npos ? content.size() : newline + 1;
        const std::string line = content.substr(start, end - start);
        const std::string text = newline == std::string::npos ? line : line.substr(0, line.size() - 1);
        start = end;
        const bool record = text.compare(0, key.size(), key) == 0 && text.find('=', key.size()) == std::string::npos;
        result += record ? key + std::to_string(uid) + "\n" : line;
    }
    return result;
}

const std::string &scratchFolder()
{
    static const std::string folder = [] {
        // The rewrite replaces the file each run; in memory the fuzzer spends its time on the code
        // instead. A folder given in TMPDIR (the replay's own) wins.
        const char *tmpdir = std::getenv("TMPDIR");
        const bool inMemory = !tmpdir && std::filesystem::is_directory("/dev/shm");
        const std::string base = inMemory ? "/dev/shm" : (tmpdir ? tmpdir : "/tmp");
        static std::string pattern = base + "/last-login-record-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { std::filesystem::remove_all(pattern); });
        // The warnings about wrong lines would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return pattern;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < sizeof(quint32))
        return 0;
    quint32 uid = 0;
    std::memcpy(&uid, data, sizeof uid);
    uid = qFromLittleEndian(uid);
    const std::string content(reinterpret_cast<const char *>(data) + sizeof uid, size - sizeof uid);

    const std::string path = scratchFolder() + "/environment";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::fchmod(fd, 0640) != 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        std::abort();
    ::close(fd);

    // A file larger than the record's reader takes is left as it is.
    const bool fits = content.size() <= std::size_t(Talvor::LastLoginRecord::MaxFileSize);
    if (Talvor::LastLoginRecord::write(QString::fromStdString(path), uid) != fits)
        std::abort();

    std::ifstream in(path, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    if (written.str() != (fits ? expectedRewrite(content, uid) : content))
        std::abort();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & 07777) != 0640)
        std::abort();
    return 0;
}
