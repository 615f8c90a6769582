// Keeps a umockdev test bed for a test process that does not run under umockdev's preload library
// itself: the bed's uevents and removals resolve sysfs paths through that library, so they are made
// here. Commands come one per line on standard input, each answered by one line on standard output
// ("ok" or "error: <why>"); the bed goes when standard input closes.
//
//   add <file>               adds the devices described in the file (umockdev's record format)
//   uevent <syspath> <action> fires a uevent for the device
//   remove <syspath>         removes the device and everything below it
//   node <devname>           makes the node: a pty for a terminal ("/dev/tty..."), else an empty file
//   unnode <devname>         removes the node (a pty is hung up)
//
// Nodes are made here rather than by umockdev, which cannot make a node of the same name again once
// its device was removed; for the same reason a removal also sweeps the links it leaves behind.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::map<std::string, int> terminals;

void sweepDanglingLinks(const fs::path &sys)
{
    std::vector<fs::path> dangling;
    for (const auto &entry : fs::recursive_directory_iterator(sys))
        if (entry.is_symlink() && !fs::exists(entry.path()))
            dangling.push_back(entry.path());
    for (const auto &link : dangling)
        fs::remove(link);
}

std::string makeNode(const fs::path &root, const std::string &devName)
{
    const fs::path node = root / fs::path(devName).relative_path();
    fs::create_directories(node.parent_path());
    if (!fs::path(devName).filename().string().starts_with("tty")) {
        std::ofstream file(node);
        return file ? "ok" : "error: cannot write " + node.string();
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return "error: no pty";
    fs::create_symlink(::ptsname(master), node);
    terminals[devName] = master;
    return "ok";
}

std::string removeNode(const fs::path &root, const std::string &devName)
{
    fs::remove(root / fs::path(devName).relative_path());
    if (const auto terminal = terminals.find(devName); terminal != terminals.end()) {
        ::close(terminal->second);
        terminals.erase(terminal);
    }
    return "ok";
}

std::string run(UMockdevTestbed *bed, const fs::path &root, const std::string &line)
{
    std::istringstream words(line);
    std::string command, argument, action;
    words >> command >> argument >> action;
    if (command == "add") {
        GError *error = nullptr;
        if (umockdev_testbed_add_from_file(bed, argument.c_str(), &error))
            return "ok";
        const std::string why = error ? error->message : "unknown failure";
        g_clear_error(&error);
        return "error: " + why;
    }
    if (command == "uevent" && !action.empty()) {
        umockdev_testbed_uevent(bed, argument.c_str(), action.c_str());
        return "ok";
    }
    if (command == "remove" && !argument.empty()) {
        umockdev_testbed_remove_device(bed, argument.c_str());
        sweepDanglingLinks(root / "sys");
        return "ok";
    }
    if (command == "node" && argument.starts_with("/dev/"))
        return makeNode(root, argument);
    if (command == "unnode" && argument.starts_with("/dev/"))
        return removeNode(root, argument);
    return "error: unknown command " + command;
}

} // namespace

int main()
{
    UMockdevTestbed *bed = umockdev_testbed_new();
    gchar *rootDir = umockdev_testbed_get_root_dir(bed);
    const fs::path root = rootDir;
    g_free(rootDir);
    std::cout << root.string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        try {
            std::cout << run(bed, root, line) << std::endl;
        } catch (const std::exception &error) {
            std::cout << "error: " << error.what() << std::endl;
        }
    }
    g_object_unref(bed);
    return 0;
}
