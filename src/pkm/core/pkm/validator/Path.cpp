/*
 * Checks each package entry twice: whether its install path is permitted, and whether its content
 * mentions a hard-coded home directory. validate() first remembers the entry's two paths, which
 * the later steps read as members. The location rules form a chain in which the first one that
 * applies decides, with the profile's allowed paths consulted last. The content check uses a scan
 * made while the file was written if one was set, and otherwise reads the local file. Nothing is
 * left for finish() to do.
 */
#include "validator/Path.h"

#include "foundation/Fs.h"
#include "validator/IElfReader.h"
#include "validator/messages/BinaryMessages.h"
#include "validator/messages/GeneralMessages.h"

#include <fstream>
#include <vector>

namespace Validator {
namespace {

enum GeneralMessage : unsigned {
    LocationNotAllowed = 0,
    DebugFiles = 2,
    BinaryDirectoryOwned = 3,
    HardcodedPath = 4,
};
// Numbered apart from the ids above because it belongs to Messages::binary, not Messages::general.
constexpr unsigned kBadExecutableFormat = 8;

constexpr std::size_t kReadSize = 4096;

} // namespace

Path::Path(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

bool Path::accepts(const std::string &, const std::string &)
{
    return true;
}

void Path::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    checkLocation();
    checkHardcodedPaths();
}

void Path::finish()
{
}

void Path::checkLocation()
{
    const std::string &path = m_packagePath;
    const bool allowed = m_config->allowedPaths().matches(path);
    if (isOwnLocation(allowed))
        return;
    // Stands before the test of the allowed paths, so owning the directory itself is reported even
    // when the profile's table matches it.
    if (path == "/usr/bin" || path == "/usr/bin/") {
        m_logger->log<Messages::general>(BinaryDirectoryOwned);
        return;
    }
    if (path.starts_with("/usr/lib/debug") || path.starts_with("/usr/src/debug")) {
        m_logger->log<Messages::general>(DebugFiles);
        return;
    }
    // The package's libexec directory holds helper programs only, whatever the profile allows.
    if (path.starts_with(m_config->libexecDirectory() + m_meta->name() + "/")) {
        if (isBadExecutable())
            m_logger->log<Messages::binary>(kBadExecutableFormat, {path});
        return;
    }
    if (!allowed)
        m_logger->log<Messages::general>(LocationNotAllowed, {path});
}

// The places every package owns by its name. The data directory has no slash after the name, so
// "<name>-data" beside it counts too.
bool Path::isOwnLocation(bool allowed) const
{
    // Only the 3rdparty directory also needs the profile's permission; without it the path falls
    // through to the remaining rules in checkLocation().
    const std::string &path = m_packagePath;
    const std::string &name = m_meta->name();
    return path.starts_with("/usr/share/" + name) || path.starts_with("/usr/share/icons/hicolor/") ||
           path == m_config->binaryDirectory() + name ||
           path.starts_with("/usr/share/applications/" + name + ".desktop") ||
           path.starts_with("/etc/seald/config.d/" + name + ".json") ||
           (path.starts_with("/usr/lib/3rdparty/" + name + "/") && allowed) ||
           path == m_config->libexecDirectory() + name || path.starts_with("/usr/share/common/");
}

// Anything but a supported ELF file, unreadable files included.
bool Path::isBadExecutable() const
{
    // Subdirectories of the libexec directory have no executable format to judge.
    if (Common::Fs::isDirectory(m_localFile))
        return false;
    const auto reader = createElfReader(m_localFile.c_str());
    return !reader || !reader->isSupported();
}

// Applications run for any user, so a path into the default user's home breaks for every other.
void Path::checkHardcodedPaths()
{
    // A scan that was set is trusted for its result either way; the file is then not opened.
    if (m_writtenScan ? m_writtenScan->found() : fileHoldsHomePath())
        m_logger->log<Messages::general>(HardcodedPath, {m_packagePath});
}

bool Path::fileHoldsHomePath() const
{
    if (Common::Fs::isDirectory(m_localFile))
        return false;
    std::ifstream in(m_localFile, std::ios::binary);
    if (!in.is_open())
        return false;
    HomePathScan scan;
    std::vector<char> buffer(kReadSize);
    // The last block is usually short and puts the stream into a failed state, so the loop goes by
    // the byte count instead. A file of 5000 bytes arrives as 4096 and 904, and the next read
    // yields 0 and ends the loop. A hit ends it early.
    while (!scan.found() && in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())).gcount() > 0)
        scan.feed(buffer.data(), static_cast<std::size_t>(in.gcount()));
    return scan.found();
}

} // namespace Validator
