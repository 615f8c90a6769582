/*
 * Reads, writes and changes the owner of files that another user may swap at any moment. Each
 * operation on a path opens it once without following a link, checks the open descriptor with
 * fstat and then works on that same descriptor, so the object checked is the object used. Settings
 * are parsed in a private temporary copy, because QSettings takes only a file name. A write goes
 * from the descriptor to the copy, through QSettings, and back into the descriptor.
 */
#include "sharedfile.h"

#include "methodpelto_p.h"

#include <QByteArray>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SharedFile {
namespace {

// Settings files of the client are small; anything bigger is not one.
constexpr qint64 MaxSize = 64 * 1024;

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice, the second time perhaps after it had been given to another
// file.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// With O_NOFOLLOW, opening a path whose last part is a symbolic link fails instead of reaching its
// target.
int openNoFollow(const QString &path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// A link count above 1 means that the same file also has another name, perhaps outside the
// client's folder, so a change made here would show up there too.
bool isPlainFile(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

std::optional<QByteArray> readAll(int fd)
{
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return content;
        content.append(buffer, int(count));
        // Checked after each block, so at most one block beyond the limit is held in memory.
        // Exactly 65536 bytes pass; one more is refused.
        if (content.size() > MaxSize)
            return std::nullopt;
    }
}

bool writeAll(int fd, const QByteArray &content)
{
    // The descriptor stands at the end after readAll, and ftruncate does not move it. Without the
    // lseek the new content would follow a gap of zero bytes.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    qint64 written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// QSettings reads and writes named files only; the bytes read through the checked descriptor go
// through a private copy.
class SettingsCopy {
public:
    explicit SettingsCopy(const QByteArray &content)
    {
        // The flush brings a failed write to light here, before the copy is declared ready.
        if (!m_file.open() || m_file.write(content) != content.size() || !m_file.flush())
            return;
        // Closing keeps the file on disk under its name; QTemporaryFile removes it when the copy
        // is destroyed.
        m_file.close();
        m_ready = true;
    }
    bool ready() const { return m_ready; }
    QString path() const { return m_file.fileName(); }
    // QSettings replaces the file when it writes, so the new content is read by name.
    QByteArray content() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryFile m_file;
    bool m_ready = false;
};

} // namespace

bool changeOwner(const QString &path, Kind kind, uid_t uid, gid_t gid, std::optional<mode_t> mode)
{
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands in the file's place;
    // the type check below then refuses it.
    const int flags = kind == Kind::Directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    Descriptor fd(openNoFollow(path, flags));
    if (!fd.valid())
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return false;
    if (kind == Kind::File ? !isPlainFile(info) : !S_ISDIR(info.st_mode)) {
        // The fstat before has succeeded and left no error, so the reason for the refusal must be
        // set by hand.
        errno = EPERM;
        return false;
    }
    if (::fchown(fd.get(), uid, gid) != 0)
        return false;
    // The mode comes after the owner because a change of owner can clear the set-ID bits of a
    // file.
    return !mode || ::fchmod(fd.get(), *mode) == 0;
}

std::optional<QVariant> readValue(const QString &path, const QString &key, const Rules &rules)
{
    Descriptor fd(openNoFollow(path, O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ELOOP)
            qCWarning(lcPelto) << "Ignoring" << path << "which is a symbolic link";
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::nullopt;
    // The first rule broken gives the reason. Owner and group are compared only when the caller
    // has set them, while the plain-file and everybody-may-write checks apply to every read.
    const char *refusal = nullptr;
    if (!isPlainFile(info))
        refusal = "which is not a plain file";
    else if (info.st_mode & S_IWOTH)
        refusal = "which everybody may write";
    else if (rules.group && info.st_gid != *rules.group)
        refusal = "which is not of the client's group";
    else if (rules.owner && info.st_uid != *rules.owner)
        refusal = "which is not the user's";
    if (refusal) {
        qCWarning(lcPelto) << "Ignoring" << path << refusal;
        return std::nullopt;
    }
    const auto content = readAll(fd.get());
    if (!content)
        return std::nullopt;
    SettingsCopy copy(*content);
    if (!copy.ready())
        return std::nullopt;
    return QSettings(copy.path(), QSettings::NativeFormat).value(key);
}

bool writeValue(const QString &path, const QString &key, const QVariant &value)
{
    Descriptor fd(openNoFollow(path, O_RDWR | O_NONBLOCK));
    if (!fd.valid())
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !isPlainFile(info))
        return false;
    const auto content = readAll(fd.get());
    if (!content)
        return false;
    SettingsCopy copy(*content);
    if (!copy.ready())
        return false;
    {
        // The inner scope ends QSettings before the copy is read back, and sync puts the new key
        // on disk so that status can report a failed write.
        QSettings settings(copy.path(), QSettings::NativeFormat);
        settings.setValue(key, value);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    // Writing into the opened file, not replacing it, keeps its owner, group and mode.
    return writeAll(fd.get(), copy.content());
}

std::optional<gid_t> groupId(const QString &name)
{
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes are used instead.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct group entry {};
    struct group *found = nullptr;
    // An unknown group is not an error for getgrnam_r: it returns 0 and leaves found null, so both
    // must be checked.
    if (::getgrnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

} // namespace SharedFile
