/*
 * Carries payload files from the thread that reads them to a pool of workers, and validates them
 * in payload order. writeFile gathers a file's pieces in a batch, which post hands over under the
 * folder's name; the worker creates, writes and closes the file and records facts about it.
 * Meanwhile the entry waits in a queue that only the reading thread touches, and validateReady
 * takes it from the front once its ticket is done. finish has to come last, or entries still
 * waiting go without validation.
 */
#include "package/PayloadWriter.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "package/ExtractionDirectory.h"
#include "package/RpmPackageValidation.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// A worker takes the pieces of many small files at once, so that handing them over costs little
// beside writing them; a large file goes in several such batches.
constexpr std::size_t kBatchBytes = 512 << 10;
constexpr std::size_t kBatchPieces = 64;

// Loops because ::write may take fewer bytes than asked: if it takes 600 of 1000, the next round
// starts 600 bytes further on and asks for 400.
void writeAll(const PayloadWriter::FileWrite &write, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(write.descriptor.get(), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Common::Error(Common::ErrorCode::Filesystem,
                                "Couldn't write rpm package content to " + write.file.string());
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Runs after the last piece, because on Linux writing to a file can clear its set-user-ID bit and
// its file capabilities. The descriptor is closed here since the waiting check keeps this object
// alive until validation.
void completeFile(PayloadWriter::FileWrite &write)
{
    if (::fchmod(write.descriptor.get(), static_cast<mode_t>(write.permissions)) != 0) {
        Common::Log(Common::LogLevel::Error) << std::strerror(errno);
        throw Common::Error(Common::ErrorCode::Filesystem, "Couldn't set permissions for " + write.file.string());
    }
    write.facts.permissions = write.permissions;
    for (const auto &[name, value] : write.attributes)
        Common::Fs::setExtendedAttribute(write.descriptor.get(), write.file, name, value);
    write.descriptor = Common::FileDescriptor();
}

} // namespace

PayloadWriter::PayloadWriter(const ExtractionDirectory &directory, RpmPackageValidation &validation,
                             std::size_t entries)
    : m_directory(directory)
    , m_validation(validation)
    , m_workers(entries <= Common::FolderWorkers::kFewItems ? 1 : Common::FolderWorkers::affinityCount())
{
    // Sized before any batch is posted, so that a worker filling its own slot never moves those of
    // the others.
    m_views.resize(m_workers.count());
}

PayloadWriter::~PayloadWriter() = default;

void PayloadWriter::writeFile(const Common::Rpm::ExtractFileIterator::Entry &entry, const fs::path &relative,
                              Common::Fs::ExtendedAttributes attributes)
{
    // The reading thread makes every directory, so that a link in the way is found in payload order.
    m_directory.createParents(relative);
    auto write = std::make_shared<FileWrite>();
    write->relative = relative;
    write->file = m_directory.root() / relative;
    write->permissions = fs::perms(entry.permissions);
    write->attributes = std::move(attributes);
    const std::string folder = relative.parent_path().native();
    // post files the batch under m_batchFolder, so the old batch must leave before that name
    // changes.
    if (folder != m_batchFolder)
        post();
    m_batchFolder = folder;
    // Pointers to this check stay valid while it waits, as a deque's push_back and pop_front leave
    // its other elements in place.
    Check &check = m_checks.emplace_back(Check{entry.path, write->file, write, std::nullopt});
    entry.readChunks([&](std::vector<char> &&chunk, bool last) {
        m_batchBytes += chunk.size();
        m_batch.push_back({write, std::move(chunk), last});
        // The file is whole once the batch with its last piece has run.
        if (last)
            m_batchChecks.push_back(&check);
        // Whichever limit comes first: pieces of 100 KiB go at the sixth (600 KiB), pieces of 1
        // KiB at the sixty-fourth.
        if (m_batchBytes >= kBatchBytes || m_batch.size() >= kBatchPieces)
            post();
    });
    validateReady(false);
}

void PayloadWriter::made(const fs::path &payloadPath, const fs::path &relative)
{
    m_checks.push_back({payloadPath, m_directory.root() / relative, nullptr, std::nullopt});
    validateReady(false);
}

void PayloadWriter::settle()
{
    // wait covers only posted work, so the unfinished batch goes first.
    post();
    m_workers.wait();
}

void PayloadWriter::finish()
{
    settle();
    validateReady(true);
}

void PayloadWriter::post()
{
    if (m_batch.empty())
        return;
    auto batch = std::make_shared<std::vector<Piece>>(std::move(m_batch));
    m_batch.clear();
    const auto ticket = m_workers.post(
        m_batchFolder,
        [this, batch](std::size_t worker) {
            for (Piece &piece : *batch) {
                FileWrite &write = *piece.write;
                if (!write.descriptor.valid())
                    write.descriptor = directoryOf(worker).createFile(write.relative);
                writeAll(write, piece.data.data(), piece.data.size());
                write.facts.scan.feed(piece.data.data(), piece.data.size());
                // What is written need not stay in memory until the batch ends.
                piece.data = {};
                if (piece.last)
                    completeFile(write);
            }
        },
        m_batchBytes);
    m_batchBytes = 0;
    // Only the batch with a file's last piece gives its check a ticket; a file spread over three
    // batches waits for the third.
    for (Check *check : m_batchChecks)
        check->written = ticket;
    m_batchChecks.clear();
}

const ExtractionDirectory &PayloadWriter::directoryOf(std::size_t worker)
{
    // A single worker is the reading thread itself, which shares the reader's open directories.
    if (m_workers.count() == 1)
        return m_directory;
    auto &view = m_views.at(worker);
    if (!view)
        view = std::make_unique<ExtractionDirectory>(m_directory.root());
    return *view;
}

void PayloadWriter::validateReady(bool all)
{
    while (!m_checks.empty()) {
        const Check &check = m_checks.front();
        // The first unfinished entry holds back those behind it, even if they are written already.
        // An entry without a write, from made, is ready as soon as it reaches the front.
        if (check.write && (!check.written || (!all && !m_workers.done(*check.written))))
            return;
        m_validation.validateFile(check.payloadPath, check.localFile, check.write ? &check.write->facts : nullptr);
        m_checks.pop_front();
    }
}

} // namespace Core::PKM
