#include "foundation/TreeRemoval.h"

#include "foundation/Fs.h"
#include "foundation/FsDetail.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Common::Fs {
namespace {

struct Removal {
    fs::path path;
    /// The failure names the path that was asked for.
    const std::string *failure;
};

} // namespace

void removeAll(const std::vector<fs::path> &paths, FolderWorkers &workers)
{
    std::vector<std::string> failures;
    failures.reserve(paths.size());
    std::vector<Removal> removals;
    // Each before the folders inside it.
    std::vector<fs::path> directories;
    for (const fs::path &path : paths) {
        const std::string &failure = failures.emplace_back("Couldn't remove filesystem entry: " + path.string());
        std::error_code error;
        const fs::file_type type = fs::symlink_status(path, error).type();
        if (type == fs::file_type::not_found)
            continue;
        if (type != fs::file_type::directory) {
            removals.push_back({path, &failure});
            continue;
        }
        directories.push_back(path);
        // The walk follows no link; what it cannot read is left to the removal below, which
        // reports it.
        for (auto entry = fs::recursive_directory_iterator(path, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            std::error_code typeError;
            if (entry->symlink_status(typeError).type() != fs::file_type::directory)
                removals.push_back({entry->path(), &failure});
            else
                directories.push_back(entry->path());
        }
    }
    workers.postEach(
        removals, [](const Removal &removal) { return removal.path.parent_path().native(); },
        [](const Removal &removal, std::size_t) {
            if (::unlink(removal.path.c_str()) == 0 || errno == ENOENT)
                return;
            Log(LogLevel::Error) << "Couldn't unlink " << removal.path << ": " << std::strerror(errno);
            Detail::fail(*removal.failure);
        },
        FolderWorkers::Spread::Freely);
    workers.wait();
    // The emptied folders, inner ones first, by one call each where walking them again took four;
    // whatever is left (a folder that gained an entry, one that cannot go) the removal of its
    // path below deals with and reports.
    for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory)
        ::rmdir(directory->c_str());
    for (const fs::path &path : paths)
        Fs::removeAll(path);
}

} // namespace Common::Fs
