#include "validator/Path.h"

#include "common/Fs.h"
#include "validator/IElfReader.h"
#include "validator/messages/BinaryMessages.h"
#include "validator/messages/GeneralMessages.h"

#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

namespace Validator {
namespace {

enum GeneralMessage : unsigned {
    LocationNotAllowed = 0,
    DebugFiles = 2,
    BinaryDirectoryOwned = 3,
    HardcodedPath = 4,
};
constexpr unsigned kBadExecutableFormat = 8;

// Applications run for any user, so a path into the default user's home breaks for every other.
constexpr std::string_view kHomePath = "/home/defaultuser";
constexpr std::size_t kReadSize = 4096;

// Streams the file through one small buffer; the tail of each read is kept in front of the next,
// so that an occurrence across a read boundary is still found.
bool containsHomePath(std::istream &in)
{
    constexpr std::size_t carried = kHomePath.size() - 1;
    std::array<char, carried + kReadSize> buffer{};
    while (in) {
        in.read(buffer.data() + carried, kReadSize);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            return false;
        const std::string_view searched(buffer.data(), carried + got);
        if (searched.find(kHomePath) != std::string_view::npos)
            return true;
        std::memmove(buffer.data(), searched.data() + searched.size() - carried, carried);
    }
    return false;
}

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
    if (Common::Fs::isDirectory(m_localFile))
        return false;
    const auto reader = createElfReader(m_localFile.c_str());
    return !reader || !reader->isSupported();
}

void Path::checkHardcodedPaths()
{
    if (Common::Fs::isDirectory(m_localFile))
        return;
    std::ifstream in(m_localFile, std::ios::binary);
    if (!in.is_open())
        return;
    if (containsHomePath(in))
        m_logger->log<Messages::general>(HardcodedPath, {m_packagePath});
}

} // namespace Validator
