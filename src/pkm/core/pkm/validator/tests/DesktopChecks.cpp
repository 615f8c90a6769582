/*
 * Builds desktop-file text and runs desktop validators on it, returning what they print so that
 * tests can compare it with the text of expected findings. Expected findings are printed by the
 * logger too, so a test names a message by set and id and not by its wording. Payload files lie
 * under a scratch directory at their package path, and one logger serves the calls on an object.
 */
#include "validator/tests/DesktopChecks.h"

#include "validator/Desktop.h"
#include "validator/Profile.h"

#include <algorithm>

namespace TestSupport {
namespace {

// Without "=" find gives npos and substr returns the whole line, so a bare "Key" matches
// "Key=value".
std::string keyOf(const std::string &line)
{
    return line.substr(0, line.find('='));
}

} // namespace

std::string desktopGroup(const std::string &name, std::vector<std::string> lines,
                         const std::vector<std::string> &changes)
{
    // Changes apply one after another, so a later one works on the result of the earlier ones. A
    // replaced line keeps its place: a new "Exec=" line in mainGroup stays fourth.
    for (const auto &change : changes) {
        const auto key = keyOf(change);
        const auto same =
            std::find_if(lines.begin(), lines.end(), [&key](const std::string &line) { return keyOf(line) == key; });
        if (same == lines.end())
            lines.push_back(change);
        else if (change.find('=') == std::string::npos)
            lines.erase(same);
        else
            *same = change;
    }
    // Each line ends in a newline, the last one too, so groups can be joined with + into one file.
    std::string text = "[" + name + "]\n";
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

std::string printed(const std::vector<Finding> &findings)
{
    return capturedStderr([&findings] {
        for (const auto &finding : findings)
            Validator::Logger::print(finding.set(finding.id, finding.args));
    });
}

std::string mainGroup(const std::vector<std::string> &changes)
{
    return desktopGroup("Desktop Entry",
                        {"Type=Application", "Name=Example", "Icon=org.example.app", "Exec=/usr/bin/org.example.app",
                         "X-Tuvo-Application-Type=kvarda-qt5"},
                        changes);
}

std::string sandboxGroup(const std::vector<std::string> &changes)
{
    return desktopGroup("X-Application",
                        {"OrganizationName=org.example", "ApplicationName=app", "Permissions=Internet;"}, changes);
}

DesktopChecks::DesktopChecks(const std::string &package, const std::string &profile)
    : m_meta(std::make_shared<Validator::RpmMeta>(package, "noarch", std::vector<std::string>{},
                                                  std::vector<Validator::FileInfo>{}))
    , m_config(std::make_shared<Validator::Config>(Validator::Profile::fromName(profile)))
{
}

DesktopChecks::DesktopChecks(const Validator::RpmMeta &meta, const std::string &profile)
    : m_meta(std::make_shared<Validator::RpmMeta>(meta))
    , m_config(std::make_shared<Validator::Config>(Validator::Profile::fromName(profile)))
{
}

// A new Desktop is made per call, while the logger is the object's own. Paths it doesn't accept
// are skipped, and finish runs even for an empty list, so checks that need no file are still
// reached.
std::string DesktopChecks::runDesktop(const std::vector<std::string> &packagePaths,
                                      const std::vector<Core::PKM::Mapping> &mappings)
{
    Validator::Desktop desktop(m_meta, m_config, m_logger);
    desktop.setRootPath(m_extracted.path().string());
    desktop.setMappings(mappings);
    return capturedStderr([&] {
        for (const auto &path : packagePaths) {
            const auto local = localFileOf(path);
            if (desktop.accepts(path, local))
                desktop.validate(path, local);
        }
        desktop.finish();
    });
}

std::string DesktopChecks::put(const std::string &packagePath, const std::string &content) const
{
    return m_extracted.write(std::filesystem::path(packagePath).relative_path(), content).string();
}

// Dropping the leading slash matters: joined as it stands, an absolute path would replace the
// extraction directory. "/usr/a" becomes "usr/a" below it.
std::string DesktopChecks::localFileOf(const std::string &packagePath) const
{
    return (m_extracted.path() / std::filesystem::path(packagePath).relative_path()).string();
}

// Joined without a separator, so desktopDirectory must end in a slash.
std::string DesktopChecks::desktopPath() const
{
    return m_config->desktopDirectory() + m_meta->name() + ".desktop";
}

} // namespace TestSupport
