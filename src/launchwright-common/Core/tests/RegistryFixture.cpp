/*
 * Builds the directories that an application registry reads, all under one temporary folder, and
 * sets the environment variables that lead to them. The constructor sets the variables, so they
 * are in place before makeRegistry(); the other helpers write or read files below the same
 * folders.
 */
#include "Core/tests/RegistryFixture.h"

#include <filesystem>

namespace {

// One folder for the whole run: the MIME database caches where it found its data.
const std::string &mimeShare()
{
    // Kept for the whole process and declared before path, whose initializer makes the symlink
    // once.
    static TestSupport::TempDir share("lw-mime-share");
    static const std::string path = [] {
        std::filesystem::create_symlink("/usr/share/mime", share / "mime");
        return share.path().string();
    }();
    return path;
}

} // namespace

// dir is declared ahead of the variables in the class, so its path is ready for these
// initializers. The sys folder comes first in XDG_DATA_DIRS and so takes precedence over the MIME
// share.
RegistryFixture::RegistryFixture()
    : m_dataHome("XDG_DATA_HOME", (dir / "home").string())
    , m_dataDirs("XDG_DATA_DIRS", (dir / "sys").string() + ":" + mimeShare())
    , m_configHome("XDG_CONFIG_HOME", (dir / "config").string())
    , m_rootFs("LAUNCHWRIGHT_ROOTFS", (dir / "root").string())
{
}

std::string RegistryFixture::entry(const std::string &lines)
{
    return "[Desktop Entry]\nType=Application\nName=App\nExec=/usr/bin/app\n" + lines;
}

QString RegistryFixture::userApp(const std::string &fileName, const std::string &content)
{
    return QString::fromStdString(dir.write("home/applications/" + fileName, content).string());
}

QString RegistryFixture::systemApp(const std::string &fileName, const std::string &content)
{
    return QString::fromStdString(dir.write("sys/applications/" + fileName, content).string());
}

void RegistryFixture::writePackageFile(const std::string &applicationId, const std::string &file,
                                       const std::string &content)
{
    dir.write("root/opt/app/" + applicationId + "/current/" + file, content);
}

std::unique_ptr<Core::ApplicationRegistry> RegistryFixture::makeRegistry() const
{
    return std::make_unique<Core::ApplicationRegistry>();
}

QString RegistryFixture::mimeappsPath() const
{
    return QString::fromStdString((dir / "config/mimeapps.list").string());
}

std::string RegistryFixture::readMimeapps() const
{
    // A file not yet written reads as an empty string.
    return std::filesystem::exists(dir / "config/mimeapps.list") ? dir.read("config/mimeapps.list") : std::string();
}
