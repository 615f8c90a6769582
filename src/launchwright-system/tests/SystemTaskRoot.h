#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <string>

// A scratch root where system tasks can be started: the application org.test.app declares the
// tasks "backup" (type "backup") and "sync" (type "sync"), its program and the sandbox launcher are
// real executables, and systemd's unit folder exists.
inline void laySystemTaskRoot(const TestSupport::TempDir &root)
{
    namespace fs = std::filesystem;
    for (const char *program : {"usr/bin/firejail", "usr/bin/org-test-app"}) {
        fs::create_directories((root / program).parent_path());
        fs::copy_file("/bin/true", root / program, fs::copy_options::overwrite_existing);
    }
    fs::create_directories(root / "etc/systemd/system");
    root.write("usr/share/applications/org.test.app.desktop",
               "[Desktop Entry]\nType=Application\nName=Test\nExec=/usr/bin/org-test-app\n"
               "[X-Application]\nOrganizationName=org.test\nApplicationName=app\n"
               "[X-Task backup]\nType=backup\nExec=/usr/bin/org-test-app --backup\nPermissions=Internet\n"
               "[X-Task sync]\nType=sync\n");
}

inline std::string systemTaskUnitPath(const TestSupport::TempDir &root, const std::string &task)
{
    return (root / ("etc/systemd/system/lw_task.org.test.app.task_" + task + ".service")).string();
}

inline std::string systemTaskPolicyPath(const TestSupport::TempDir &root, const std::string &task)
{
    return (root / ("etc/dbus-1/system.d/org.test.app.task_" + task + ".conf")).string();
}

// The sandboxed command line of the task "backup", after the sandbox launcher's path.
inline std::string backupSandboxArguments()
{
    std::string arguments = " --quiet --private-bin=org-test-app --template=OrganizationName:org.test "
                            "--template=ApplicationName:app";
    for (const char *folder : {".cache", ".local/share", ".config"})
        arguments += std::string(" --mkdir=$${HOME}/") + folder + "/org.test/app --whitelist=$${HOME}/" + folder +
                     "/org.test/app";
    arguments += " --dbus-user=none --whitelist=/srv/shared/org.test/app --dbus-system.talk=org.test.app.*";
    for (const char *folder : {".cache", ".config", ".local/share"})
        arguments += std::string(" --mkdir=$${HOME}/") + folder + "/org.test/common --whitelist=$${HOME}/" + folder +
                     "/org.test/common";
    return arguments +
           " --whitelist=/usr/share/common/org.test --whitelist=/srv/shared/org.test/common "
           "--whitelist=/srv/shared/empty --blacklist=/srv/shared/empty --whitelist=/usr/share/common/empty "
           "--blacklist=/usr/share/common/empty -- /usr/bin/org-test-app --backup";
}

// The unit of the task "backup" started with the hints {"User": "nobody"} and nothing else.
inline std::string backupUnitText(const TestSupport::TempDir &root)
{
    return "[Unit]\n"
           "Description=Background task for org.test.app.task_backup\n"
           "After=kestjail-prepare-binds.service\n"
           "\n"
           "[Service]\n"
           "Environment=TALVOR_APP_ID=org.test.app TALVOR_PACKAGE_NAME=org.test.app TALVOR_TASK_ID=backup "
           "QT_QPA_PLATFORM=minimal\n"
           "ExecStart=" +
           root.path().string() + "/usr/bin/firejail" + backupSandboxArguments() +
           "\n"
           "User=nobody\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// The policy of a task owning "org.test.app.backup" as "nobody".
inline const char *backupPolicyText()
{
    return "<!DOCTYPE busconfig PUBLIC \n"
           "  \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           "  \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "\n"
           "  <busconfig>\n"
           "  <policy user=\"nobody\">\n"
           "    <allow own=\"org.test.app.backup\"/>\n"
           "  </policy>\n"
           "\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"org.test.app.backup\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}
