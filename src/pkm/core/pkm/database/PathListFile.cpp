#include "database/PathListFile.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <fstream>

namespace fs = std::filesystem;

namespace Core::PKM {

PathListFile::PathListFile(const fs::path &file)
{
    std::ifstream in(file);
    if (!in) {
        Common::Log(Common::LogLevel::Warning) << "Couldn't open file: " << file;
        return;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            m_paths.emplace_back(line);
    }
}

void PathListFile::write(const fs::path &file, const std::vector<fs::path> &paths)
{
    std::ofstream out(file, std::ios::trunc);
    if (!out)
        throwError(Common::ErrorCode::Filesystem, "Unable to open " + file.string() + " file for writing");
    // Buffered: nothing the list describes exists before it is whole and synced, so a list cut
    // short by a kill names nothing either way.
    for (const auto &path : paths) {
        out << path.native() << '\n';
        if (!out)
            throwError(Common::ErrorCode::Filesystem, "Failed to write data to " + file.string() + " file");
    }
    out.close();
    // On disk before anything that the list describes is made.
    if (!out || !Common::Fs::syncPath(file))
        throwError(Common::ErrorCode::Filesystem, "Failed to write data to " + file.string() + " file");
}

void PathListFile::removePaths(const std::vector<fs::path> &paths, const Predicate &predicate)
{
    for (const auto &path : paths) {
        if (predicate && !predicate(path))
            continue;
        try {
            Common::Fs::removeAll(path);
        } catch (const Common::Error &e) {
            Common::Log(Common::LogLevel::Warning) << e.what();
        }
    }
}

void PathListFile::removeListed(const Predicate &predicate) const
{
    removePaths(m_paths, predicate);
}

} // namespace Core::PKM
