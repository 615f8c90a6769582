#pragma once

#include "types/MiniConfig.h"

#include <string>

namespace Setguard::DBus::Application {

/// What an application's object asks of the daemon, for the current user.
class IController {
public:
    virtual ~IController() = default;

    virtual void changeConfiguration(const std::string &applicationId, Types::Mini::Config configuration) = 0;
    virtual Types::Mini::Config getConfiguration(const std::string &applicationId) = 0;
};

} // namespace Setguard::DBus::Application
