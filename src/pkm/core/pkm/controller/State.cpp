#include "controller/State.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/StateFileNames.h"

#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

constexpr int RemoveStatus = 4;

void ensureDirectory(const fs::path &path)
{
    if (!Common::Fs::exists(path))
        Common::Fs::createDirectories(path);
    if (!Common::Fs::isDirectory(path))
        throwError(Common::ErrorCode::Filesystem, "Could not create directory: " + path.string());
}

// Install and upgrade advance through the same letters; an upgrade has one more, "u", for the
// switch to the new version.
class ProgressState final : public State {
public:
    ProgressState(fs::path path, int status, Operation operation, std::string_view letters)
        : State(std::move(path), status, operation)
        , m_letters(letters)
    {
    }

    void advance() override
    {
        checkStatusFile();
        const auto next = static_cast<std::size_t>(status()) + 1;
        if (next >= m_letters.size())
            throwError(Common::ErrorCode::Internal, operation() == Operation::Install ? "Bad PKM install operation state"
                                                                                : "Bad PKM upgrade operation state");
        advanceTo(m_letters[next], static_cast<int>(next));
    }

    bool keepData() const override { return false; }

private:
    std::string_view m_letters;
};

constexpr std::string_view InstallLetters = "cpi";
constexpr std::string_view UpgradeLetters = "cpiu";

class RemoveState final : public State {
public:
    RemoveState(fs::path path, bool keepData)
        : State(std::move(path), RemoveStatus, Operation::Remove)
        , m_keepData(keepData)
    {
    }

    void advance() override { throwError(Common::ErrorCode::Internal, "Bad PKM remove operation state"); }
    bool keepData() const override { return m_keepData; }

private:
    bool m_keepData;
};

// The first letter of an operation is all that tells the next start that the operation began: it
// is on disk before any step that the recovery may have to undo. On ext4, with or without its
// journal, syncing the new file also writes the new entries that lead to it, the base directory's
// included. Later letters replace it by a rename, which ext4's journal commits, new content
// included, before the steps that follow; the flushes after those steps put it on disk.
void writeFirstStatusLetter(const fs::path &path, char letter)
{
    writeStatusLetter(path, letter);
    if (!Common::Fs::syncPath(path))
        throwError(Common::ErrorCode::Filesystem, "Can not write status file: " + path.string());
}

// The file of a removal that keeps no data, synced like a first letter; the removal goes on even
// when it cannot be made.
void writeEmptyStatusFile(const fs::path &path)
{
    std::ofstream(path, std::ios::trunc).close();
    Common::Fs::syncPath(path);
}

std::shared_ptr<State> createProgressState(const fs::path &baseDirectory, std::string_view file,
                                           State::Operation operation, std::string_view letters)
{
    ensureDirectory(baseDirectory);
    auto state = std::make_shared<ProgressState>(baseDirectory / file, 0, operation, letters);
    // A failed write releases the state, which deletes whatever file was created.
    writeFirstStatusLetter(state->path(), letters.front());
    return state;
}

// The status of a one-letter word among the letters, or nothing.
std::optional<int> statusOf(const std::string &word, std::string_view letters)
{
    if (word.size() != 1)
        return std::nullopt;
    const auto position = letters.find(word.front());
    if (position == std::string_view::npos)
        return std::nullopt;
    return static_cast<int>(position);
}

std::shared_ptr<State> loadProgressState(const fs::path &path, State::Operation operation, std::string_view letters)
{
    std::string word;
    try {
        word = readStatusFile(path);
    } catch (const Common::Error &) {
        // An empty or unreadable file holds no later letter: the operation is taken back from its
        // start, which undoes whatever it may have done.
        return std::make_shared<ProgressState>(path, 0, operation, letters);
    }
    const auto status = statusOf(word, letters);
    if (!status)
        return nullptr;
    return std::make_shared<ProgressState>(path, *status, operation, letters);
}

std::shared_ptr<State> loadRemoveState(const fs::path &path)
{
    std::string word;
    try {
        word = readStatusFile(path);
    } catch (const Common::Error &) {
        // An empty file is the usual form of a removal that keeps no data.
    }
    return std::make_shared<RemoveState>(path, word == "k");
}

} // namespace

State::State(fs::path path, int status, Operation operation)
    : m_path(std::move(path))
    , m_status(status)
    , m_operation(operation)
{
}

State::~State()
{
    if (m_keepFile || !Common::Fs::isRegularFile(m_path))
        return;
    try {
        Common::Fs::removeAll(m_path);
    } catch (const Common::Error &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
    }
}

void State::checkStatusFile() const
{
    if (!Common::Fs::isRegularFile(m_path))
        throwError(Common::ErrorCode::Filesystem, "Bad status file: " + m_path.string());
}

void State::advanceTo(char letter, int status)
{
    writeStatusLetter(m_path, letter);
    m_status = status;
}

std::shared_ptr<State> createInstallState(const fs::path &baseDirectory)
{
    return createProgressState(baseDirectory, InstallStateFile, State::Operation::Install, InstallLetters);
}

std::shared_ptr<State> createUpgradeState(const fs::path &baseDirectory)
{
    return createProgressState(baseDirectory, UpgradeStateFile, State::Operation::Upgrade, UpgradeLetters);
}

std::shared_ptr<State> createRemoveState(const fs::path &baseDirectory, bool keepData)
{
    ensureDirectory(baseDirectory);
    auto state = std::make_shared<RemoveState>(baseDirectory / RemoveStateFile, keepData);
    if (keepData) {
        // Lost, the letter would have the recovery delete the data it was asked to keep.
        writeFirstStatusLetter(state->path(), 'k');
        return state;
    }
    writeEmptyStatusFile(state->path());
    return state;
}

std::shared_ptr<State> loadState(const fs::path &baseDirectory)
{
    if (!Common::Fs::exists(baseDirectory))
        return nullptr;
    if (Common::Fs::exists(baseDirectory / InstallStateFile))
        return loadProgressState(baseDirectory / InstallStateFile, State::Operation::Install, InstallLetters);
    if (Common::Fs::exists(baseDirectory / UpgradeStateFile))
        return loadProgressState(baseDirectory / UpgradeStateFile, State::Operation::Upgrade, UpgradeLetters);
    if (Common::Fs::exists(baseDirectory / RemoveStateFile))
        return loadRemoveState(baseDirectory / RemoveStateFile);
    return nullptr;
}

void writeRetryState(const fs::path &baseDirectory, State::Operation operation)
{
    // On disk at once: the recovered operation's own state file is gone already.
    if (operation == State::Operation::Upgrade)
        writeFirstStatusLetter(baseDirectory / UpgradeStateFile, 'p');
    else if (operation == State::Operation::Remove)
        writeEmptyStatusFile(baseDirectory / RemoveStateFile);
}

std::string readStatusFile(const fs::path &path)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word))
        throwError(Common::ErrorCode::Filesystem, "Can not read status file: " + path.string());
    return word;
}

// The letter replaces the file by a rename, so that a kill while it is written leaves the old
// letter or the new one.
void writeStatusLetter(const fs::path &path, char letter)
{
    const fs::path update = stateFileUpdate(path);
    std::ofstream out(update, std::ios::trunc);
    out << letter;
    out.close();
    std::error_code error;
    if (out)
        fs::rename(update, path, error);
    if (!out || error) {
        fs::remove(update, error);
        throwError(Common::ErrorCode::Filesystem, "Can not write status file: " + path.string());
    }
}

void removeStateFileUpdates(const fs::path &baseDirectory)
{
    for (const auto name : stateFileNames) {
        const fs::path update = stateFileUpdate(baseDirectory / name);
        if (Common::Fs::isRegularFile(update))
            Common::Fs::removeAll(update);
    }
}

} // namespace Core::PKM
