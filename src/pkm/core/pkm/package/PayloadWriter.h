#pragma once

#include "common/FileDescriptor.h"
#include "foundation/FolderWorkers.h"
#include "foundation/Fs.h"
#include "foundation/RpmExtractFileIterator.h"
#include "validator/WrittenFile.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Core::PKM {

class ExtractionDirectory;
class RpmPackageValidation;

/// Writes the regular files of a payload below an extraction directory on a few workers, one
/// folder per worker, while the thread that reads the payload goes on; that thread validates every
/// entry in payload order once it lies on disk, as a sequential extraction would. The first failure
/// of a write or of a validation stops the others and is thrown to the reading thread, which leaves
/// the directory to its owner's clean-up once no worker writes any more.
class PayloadWriter {
public:
    /// entries: how many the payload holds; a payload of few is written on the reading thread.
    PayloadWriter(const ExtractionDirectory &directory, RpmPackageValidation &validation, std::size_t entries);
    PayloadWriter(const PayloadWriter &) = delete;
    PayloadWriter &operator=(const PayloadWriter &) = delete;
    ~PayloadWriter();

    /// The file of the entry being visited, at the relative path, with its permission bits and then
    /// the attributes (empty values are not written); its content is read here and written there.
    void writeFile(const Common::Rpm::ExtractFileIterator::Entry &entry, const std::filesystem::path &relative,
                   Common::Fs::ExtendedAttributes attributes);
    /// An entry that the reading thread made itself, validated in its turn.
    void made(const std::filesystem::path &payloadPath, const std::filesystem::path &relative);
    /// Waits until every file posted so far is written, as a hard link to one of them needs.
    void settle();
    /// Waits for the last files and validates what is left.
    void finish();

    /// One file on its way to disk: opened by its first piece, closed after its last.
    struct FileWrite {
        std::filesystem::path relative;
        std::filesystem::path file;
        std::filesystem::perms permissions = std::filesystem::perms::none;
        Common::Fs::ExtendedAttributes attributes;
        Validator::WrittenFile facts;
        Common::FileDescriptor descriptor;
    };

private:
    struct Piece {
        std::shared_ptr<FileWrite> write;
        std::vector<char> data;
        bool last;
    };
    /// An entry waiting for its validation; a file's once the batch that ends it has run.
    struct Check {
        std::filesystem::path payloadPath;
        std::filesystem::path localFile;
        std::shared_ptr<const FileWrite> write;
        std::optional<Common::FolderWorkers::Ticket> written;
    };

    /// Hands the pieces gathered for one folder to its worker.
    void post();
    const ExtractionDirectory &directoryOf(std::size_t worker);
    /// Validates the waiting entries, in order, as far as they are written (all with `all`).
    void validateReady(bool all);

    const ExtractionDirectory &m_directory;
    RpmPackageValidation &m_validation;
    /// Each worker's own view of the directory, made when it first writes; they outlive the workers.
    std::vector<std::unique_ptr<ExtractionDirectory>> m_views;
    Common::FolderWorkers m_workers;
    std::vector<Piece> m_batch;
    std::string m_batchFolder;
    std::size_t m_batchBytes = 0;
    /// The checks of the files whose pieces are in the batch.
    std::vector<Check *> m_batchChecks;
    std::deque<Check> m_checks;
};

} // namespace Core::PKM
