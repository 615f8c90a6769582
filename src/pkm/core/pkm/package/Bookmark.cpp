/*
 * Turns a web address into a desktop link file in a user's home, and tells whether one is there.
 * Writing runs in a fixed order: the URL and icon are checked, the user is looked up, the
 * directories are opened or created step by step, and only then is the file created, so bad input
 * leaves nothing on disk. Directories are held as descriptors and each next name is opened
 * relative to the last one, so renaming or swapping a parent midway cannot redirect the work.
 * Failures reach the caller as Common::Error, with the errno text going to the log.
 */
#include "package/Bookmark.h"

#include "foundation/Error.h"
#include "common/FileDescriptor.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/Png.h"
#include "foundation/SystemUsers.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Common::FileDescriptor;

namespace Core::PKM {
namespace {

const std::string DefaultIcon = "icon-launcher-bookmark";
const fs::path ApplicationsDirectory = ".local/share/applications";

// Compares plain ASCII ranges, so the locale has no influence and bytes above 127 are never
// unreserved.
bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// RFC 3986 unreserved characters stay; every other byte becomes %XX, so no separator survives.
std::string encodedForFileName(const std::string &url)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : url) {
        if (isUnreserved(c)) {
            encoded += c;
            continue;
        }
        // Where char is signed, a byte such as 0xC3 is negative and would give a negative index
        // into hex. As unsigned it splits into 12 and 3 and becomes "%C3". The percent sign itself
        // becomes "%25", so two different URLs cannot share a file name.
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += hex[byte >> 4];
        encoded += hex[byte & 0x0f];
    }
    return encoded;
}

// The string escapes of the desktop-entry format.
std::string escaped(const std::string &value)
{
    std::string text;
    // A raw line feed in a value would end its line and let the rest pass as another key. The
    // backslash is doubled so that a typed "\n" stays apart from an escaped line feed.
    for (const char c : value) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            text += c;
        }
    }
    return text;
}

// Every line ended by a line feed.
std::string textOfLines(const std::vector<std::string> &lines)
{
    return boost::algorithm::join(lines, "\n") + "\n";
}

// Goes on after a short write: if 60 of 100 bytes are taken, the next call starts at offset 60
// with 40 left. On failure errno is still that of write, which the caller logs.
bool writeAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno != EINTR)
            return false;
        // An interrupted call returned -1; counting it as 0 repeats the write from the same
        // offset.
        done += static_cast<size_t>(std::max<ssize_t>(written, 0));
    }
    return true;
}

// Walks from the user's home down to the applications directory, creating what is missing for the
// user. The home itself is placed by the system; below it no link is followed, so a link the user
// planted leads nowhere outside.
class UserApplicationsDirectory {
public:
    UserApplicationsDirectory(const std::string &userName, const Common::UserFileIds &ids)
        : m_ids(ids)
        , m_home(Common::Fs::rootFsPath() / "home" / userName)
    {
        // The directory that holds the homes is created without being given to the user; only the
        // home and the steps below it are.
        Common::Fs::createDirectories(m_home.parent_path());
        const FileDescriptor homes(::open(m_home.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!homes.valid())
            failToCreate(m_home.parent_path());
        // No O_NOFOLLOW here, so an existing home may itself be a link. A new home gets 0700, the
        // directories below it 0755.
        m_directory = enter(homes, userName, m_home, 0700, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fs::path path = m_home;
        // Iterating the path yields ".local", "share" and "applications" in turn. The old
        // descriptor stays open until the new one is assigned, so it can serve as the parent in
        // the same statement.
        for (const auto &step : ApplicationsDirectory) {
            path /= step;
            m_directory = enter(m_directory, step, path, 0755, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }

    int fd() const { return m_directory.get(); }

private:
    // Opens the directory `name` below `parent`, first creating it owned by the user when missing.
    FileDescriptor enter(const FileDescriptor &parent, const fs::path &name, const fs::path &path, mode_t mode,
                         int flags) const
    {
        // A directory that is already there is returned with its owner and mode unchanged. Any
        // failure other than a missing entry, such as a link refused by the flags, ends the walk.
        FileDescriptor directory(::openat(parent.get(), name.c_str(), flags));
        if (directory.valid() || errno != ENOENT)
            return checked(std::move(directory), path);
        // EEXIST is accepted because another process may have created the directory since the
        // first attempt.
        if (::mkdirat(parent.get(), name.c_str(), mode) != 0 && errno != EEXIST)
            failToCreate(path);
        // O_NOFOLLOW is added even for the home: what was just created is a directory, so a link
        // found now was put in its place. Owner and mode are set through the descriptor, and
        // fchmod restores bits that the umask took from mkdirat.
        directory = FileDescriptor(::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW));
        if (!directory.valid() || ::fchown(directory.get(), m_ids.user, m_ids.primaryGroup) != 0 ||
            ::fchmod(directory.get(), mode) != 0)
            failToCreate(path);
        return directory;
    }

    static FileDescriptor checked(FileDescriptor directory, const fs::path &path)
    {
        if (!directory.valid())
            failToCreate(path);
        return directory;
    }

    // Reads errno, so it has to be called before anything else can change it.
    [[noreturn]] static void failToCreate(const fs::path &path)
    {
        Common::Log(Common::LogLevel::Error) << path.string() << ": " << std::strerror(errno);
        throwError(Common::ErrorCode::Filesystem, "Couldn't create directory: " + path.string());
    }

    Common::UserFileIds m_ids;
    fs::path m_home;
    FileDescriptor m_directory;
};

// A name that could lead the home path anywhere but one directory below "home" names no user.
bool isSingleName(const std::string &userName)
{
    return !userName.empty() && userName != "." && userName != ".." && userName.find('/') == std::string::npos;
}

// The name is tested before the lookup, so one such as "../x" is never looked up; it ends in the
// same error as an unknown user.
Common::UserFileIds userIds(const std::string &userName)
{
    const auto ids = isSingleName(userName) ? Common::userFileIdsByName(userName) : std::nullopt;
    if (!ids)
        throwError(Common::ErrorCode::Internal, "Couldn't find the home of user " + userName);
    return *ids;
}

// The applications directory of a home as it stands, reached as the writer reaches it: no link
// below the home is followed. Invalid when a step is missing, is no directory or is a link.
FileDescriptor openExistingApplicationsDirectory(const fs::path &home)
{
    FileDescriptor directory(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path path = home;
    for (const auto &step : ApplicationsDirectory) {
        // Stops with path at the step that failed, so the warning names it. A step that is simply
        // missing is normal and is not logged.
        if (!directory.valid())
            break;
        path /= step;
        directory =
            FileDescriptor(::openat(directory.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!directory.valid() && errno != ENOENT)
        Common::Log(Common::LogLevel::Warning) << path.string() << ": " << std::strerror(errno);
    return directory;
}

} // namespace

Bookmark::Bookmark(std::string url)
    : m_url(std::move(url))
{
}

Bookmark::Bookmark(std::string url, std::string name, std::string icon)
    : m_url(std::move(url))
    , m_name(std::move(name))
    , m_icon(icon.empty() ? DefaultIcon : std::move(icon))
{
}

void Bookmark::checkScheme() const
{
    const auto uri = boost::urls::parse_uri(m_url);
    if (!uri)
        throwError(Common::ErrorCode::InvalidArguments, "Failed to parse URL: " + uri.error().message());
    const auto scheme = uri->scheme();
    if (!boost::algorithm::iequals(scheme, "http") && !boost::algorithm::iequals(scheme, "https"))
        throwError(Common::ErrorCode::InvalidArguments, "URL contains a scheme that is not allowed: " + std::string(scheme));
}

void Bookmark::checkIcon() const
{
    if (m_icon == DefaultIcon)
        return;
    try {
        // The size is not used; the call serves to parse the icon. Its error is rethrown as
        // InvalidArguments because the bad data came from the caller.
        Common::Png::readSizeFromDataUrl(m_icon);
    } catch (const Common::Error &e) {
        throwError(Common::ErrorCode::InvalidArguments, e.what());
    }
}

fs::path Bookmark::desktopFilePath(const std::string &userName) const
{
    return Common::Fs::rootFsPath() / "home" / userName / ApplicationsDirectory /
           ("pkm-bookmark-" + encodedForFileName(m_url) + ".desktop");
}

bool Bookmark::exists(const std::string &userName) const
{
    if (!isSingleName(userName))
        return false;
    const FileDescriptor directory = openExistingApplicationsDirectory(Common::Fs::rootFsPath() / "home" / userName);
    // Only the last part of the path is used; the lookup is relative to the opened directory, so
    // the path is not walked a second time.
    const std::string fileName = desktopFilePath(userName).filename().string();
    struct stat status {};
    return directory.valid() && ::fstatat(directory.get(), fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void Bookmark::write(const std::string &userName) const
{
    checkScheme();
    checkIcon();
    const fs::path path = desktopFilePath(userName);
    const auto ids = userIds(userName);
    const UserApplicationsDirectory directory(userName, ids);

    const std::string fileName = path.filename().string();
    // O_EXCL makes the check for an existing entry and the creation one step, so two writers
    // cannot both succeed. Errors other than EEXIST are left to the common failure branch below.
    const FileDescriptor file(
        ::openat(directory.fd(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid() && errno == EEXIST)
        throwError(Common::ErrorCode::FileConflict, "Attempt to overwrite an existing bookmark: " + path.string());

    const std::string content = textOfLines({
        "[Desktop Entry]",
        "Type=Link",
        "Name=" + escaped(m_name),
        "Icon=" + escaped(m_icon),
        "URL=" + escaped(m_url),
        "Comment=" + escaped(m_name),
    });
    // The chain stops at the first failure, so errno belongs to the step that failed.
    const bool written = file.valid() && ::fchown(file.get(), ids.user, ids.primaryGroup) == 0 &&
                         ::fchmod(file.get(), 0644) == 0 && writeAll(file.get(), content);
    if (!written) {
        // Saved first, because the clean-up and the logging may overwrite errno. The file is
        // removed only if this call created it; otherwise whatever has that name is not ours to
        // delete.
        const int error = errno;
        if (file.valid() && ::unlinkat(directory.fd(), fileName.c_str(), 0) != 0) {
            Common::Log(Common::LogLevel::Error) << std::strerror(errno);
            Common::Log(Common::LogLevel::Error) << "Failed to clean up the broken bookmark: " << path;
        }
        Common::Log(Common::LogLevel::Error) << path.string() << ": " << std::strerror(error);
        throwError(Common::ErrorCode::Filesystem, "Failed to write bookmark: " + path.string());
    }
    Common::Log(Common::LogLevel::Info) << "Bookmark successfully written to " << path;
}

} // namespace Core::PKM
