#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Core::PKM {

/// The persisted progress of one package operation: a one-letter file in the package's base
/// directory that lives exactly as long as the last holder of the state. A file still there when
/// the daemon starts marks an operation that a crash interrupted.
class State {
public:
    enum class Operation { Install = 0, Upgrade = 1, Remove = 2 };

    State(const State &) = delete;
    State &operator=(const State &) = delete;

    /// Writes the next letter and raises the status; throws Common::Error.
    virtual void advance() = 0;
    /// Whether a removal keeps the user's data; only removals answer true.
    virtual bool keepData() const = 0;
    /// Deletes the state file when it is a regular file; a failure is only logged.
    virtual ~State();

    const std::filesystem::path &path() const { return m_path; }
    int status() const { return m_status; }
    Operation operation() const { return m_operation; }

    /// Leaves the file behind when the state is released, for an operation that is dropped
    /// unfinished (a pending upgrade at shutdown) and must be finished by the next start.
    void keepFileOnRelease() { m_keepFile = true; }

protected:
    State(std::filesystem::path path, int status, Operation operation);

    /// The file must still be there as a regular file: a state whose file is gone was finished
    /// or taken over, whatever its status says.
    void checkStatusFile() const;
    /// The letter replaces the file's content.
    void advanceTo(char letter, int status);

private:
    std::filesystem::path m_path;
    int m_status;
    Operation m_operation;
    bool m_keepFile = false;
};

/// A new install or upgrade state of status 0: the base directory is created when missing and
/// the file holds "c", on disk when this returns.
std::shared_ptr<State> createInstallState(const std::filesystem::path &baseDirectory);
std::shared_ptr<State> createUpgradeState(const std::filesystem::path &baseDirectory);
/// A new remove state: the file is empty, or holds "k" when the user's data is kept; on disk when
/// this returns.
std::shared_ptr<State> createRemoveState(const std::filesystem::path &baseDirectory, bool keepData);

/// The state of an operation that was interrupted in the base directory, or nothing. ".install"
/// wins over ".upgrade", which wins over ".remove"; an install or upgrade file with an unknown
/// word gives nothing and stays, one that is empty or cannot be read gives the first status.
/// Never writes.
std::shared_ptr<State> loadState(const std::filesystem::path &baseDirectory);

/// Marks a package whose recovery failed so that the next start tries again: an upgrade is rolled
/// back ("p"), anything else becomes a removal that keeps no data.
void writeRetryState(const std::filesystem::path &baseDirectory, State::Operation operation);

/// The first whitespace-delimited word of the file; throws Common::Error Filesystem when there is
/// none.
std::string readStatusFile(const std::filesystem::path &path);
/// Replaces the file's content by the one letter; throws Common::Error Filesystem.
void writeStatusLetter(const std::filesystem::path &path, char letter);
/// Removes what a kill while a state file of the base directory was rewritten left beside it.
void removeStateFileUpdates(const std::filesystem::path &baseDirectory);

} // namespace Core::PKM
