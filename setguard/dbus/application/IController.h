#pragma once

#include "types/MiniConfig.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace Setguard::DBus::Application {

/// What an application's object asks of the daemon, for one user: `user` names the caller whose
/// own values these are, or none for the current user (root's calls).
class IController {
public:
    virtual ~IController() = default;

    virtual void changeConfiguration(const std::string &applicationId, std::optional<uid_t> user,
                                     Types::Mini::Config configuration) = 0;
    virtual Types::Mini::Config getConfiguration(const std::string &applicationId, std::optional<uid_t> user) = 0;
};

} // namespace Setguard::DBus::Application
