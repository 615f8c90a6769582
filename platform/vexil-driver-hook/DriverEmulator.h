#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <string>

namespace Platform {

/// Plays the in-application driver of the automation bridge: connects to the bridge's driver socket,
/// announces its application and answers every forwarded command from a script. "closeApp" is
/// answered and then ends the whole process, as an application that closes.
class DriverEmulator {
public:
    /// The socket drivers connect to when the environment names none.
    static constexpr const char *DefaultSocket = "/usr/share/qt5/vexil-driver/socket";
    /// Environment of the preloaded hook: the socket, the announced name (else the program's file
    /// name) and a JSON script file.
    static constexpr const char *SocketVariable = "VEXIL_DRIVER_SOCKET";
    static constexpr const char *NameVariable = "VEXIL_DRIVER_APP_NAME";
    static constexpr const char *ScriptVariable = "VEXIL_DRIVER_SCRIPT";
    /// A file to which the hook's driver appends every message it receives, one JSON line each.
    static constexpr const char *RecordVariable = "VEXIL_DRIVER_RECORD";

    /// `script` maps an action to the value of its answer (status 0); actions it does not name
    /// answer "active" for "activateApp", "FULLY_INIT" for "isUiDumpValid" and "" otherwise.
    /// Received messages are appended to `recordFile` unless it is empty.
    DriverEmulator(std::string socketPath, std::string appName, boost::json::object script = {},
                   std::filesystem::path recordFile = {});

    /// Reads a script file (a JSON object); throws std::runtime_error naming the file when it cannot.
    static boost::json::object readScript(const std::filesystem::path &file);

    /// Connects (trying for a few seconds while the socket is not there yet), announces and answers
    /// until the bridge closes the connection; throws std::runtime_error when it cannot connect.
    void run();

private:
    void answer(int fd, const boost::json::value &message);

    std::string m_socketPath;
    std::string m_appName;
    boost::json::object m_script;
    std::filesystem::path m_recordFile;
};

} // namespace Platform
