#pragma once

#include <QString>
#include <memory>

class MDesktopEntry;

namespace Autostart {

/// Starts, once, the autostart applications of the user the process runs as.
class Launcher {
public:
    /// True when every application was started and every link opened.
    static bool launchApplications();

    static std::unique_ptr<MDesktopEntry> desktopEntryFor(const QString &name);
    static bool openLink(const MDesktopEntry &entry);
    static QString applicationIdOf(const MDesktopEntry &entry);
};

} // namespace Autostart
