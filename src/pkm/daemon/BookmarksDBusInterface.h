#pragma once

#include <ru.zyl.PKM.Bookmarks_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Daemon::PKM::Bookmarks {

/// The bookmarks interface "ru.zyl.PKM.Bookmarks": web bookmarks on the home screen of the
/// device's current user. Only that user and root are answered. Requests are served at once on
/// the bus thread, beside the package worker, and each asks the user manager anew.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Bookmarks_adaptor> {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath);
    DBusInterface(const DBusInterface &) = delete;
    DBusInterface &operator=(const DBusInterface &) = delete;
    ~DBusInterface();

private:
    void Create(const std::string &url, const std::string &name, const std::string &icon) override;
    bool CheckExists(const std::string &url) override;

    /// The current user's name once the caller has been admitted; throws Common::Error
    /// UnauthorizedAccess for any other caller.
    std::string admittedUserName() const;
};

} // namespace Daemon::PKM::Bookmarks
