#pragma once

#include <filesystem>
#include <string>

namespace Core::PKM {

/// A web address placed on the home screen as a desktop link file in the applications directory of
/// a user's home. Its identity is its URL: the link file's name is made from the URL alone.
class Bookmark {
public:
    /// Only for the link file's path: name and icon empty.
    explicit Bookmark(std::string url);
    /// An empty icon becomes the default bookmark icon.
    Bookmark(std::string url, std::string name, std::string icon);

    const std::string &url() const { return m_url; }
    const std::string &name() const { return m_name; }
    const std::string &icon() const { return m_icon; }

    /// Throws Common::Error InvalidArguments unless the URL is an absolute http or https URI.
    void checkScheme() const;
    /// Throws Common::Error InvalidArguments unless the icon is the default bookmark icon or a PNG
    /// image in a data URL.
    void checkIcon() const;
    /// <root>/home/<user>/.local/share/applications/pkm-bookmark-<encoded URL>.desktop; checks nothing.
    std::filesystem::path desktopFilePath(const std::string &userName) const;
    /// Whether an entry of any kind stands at the link file's path, reached from the user's home
    /// without following any link below it: a link the user planted on the way answers false, one
    /// planted at the path itself true, and neither is read through. Checks nothing else.
    bool exists(const std::string &userName) const;
    /// Checks the bookmark and writes its link file, owned by the user, never replacing an entry
    /// and never writing through a link the user placed in the way. Throws Common::Error.
    void write(const std::string &userName) const;

private:
    std::string m_url;
    std::string m_name;
    std::string m_icon;
};

} // namespace Core::PKM
