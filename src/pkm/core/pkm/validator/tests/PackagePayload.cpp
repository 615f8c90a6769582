/*
 * Walks the payload of an RPM, unpacks directories and regular files below the extraction folder
 * and hands each one to a single ContentValidator run under both its package path and its local
 * path. Entries of other types are passed over. The failed paths, the result of finish() and the
 * captured standard error come back together in one PayloadOutcome.
 */
#include "validator/tests/PackagePayload.h"

#include "foundation/RpmExtractFileIterator.h"
#include "validator/ContentValidator.h"
#include "validator/RpmMeta.h"
#include "validator/tests/CapturedStderr.h"

namespace TestSupport {

namespace fs = std::filesystem;
using Common::Rpm::EntryType;
using Common::Rpm::ExtractFileIterator;

PayloadOutcome validatePayload(const fs::path &package, const fs::path &extraction, const Validator::Config &config)
{
    Validator::ContentValidator run(config, Validator::RpmMeta(package.string()));
    run.setRootPath(extraction.string());
    run.setMappings({});
    PayloadOutcome outcome;
    outcome.printed = capturedStderr([&] {
        ExtractFileIterator(package).forEach([&](const ExtractFileIterator::Entry &entry) {
            // Payload paths are absolute, and joining an absolute path with / would drop the
            // extraction folder. With relative_path(), /usr/bin/x lands in extraction/usr/bin/x.
            const fs::path local = extraction / entry.path.relative_path();
            if (entry.type == EntryType::Directory) {
                fs::create_directories(local);
            } else if (entry.type == EntryType::File) {
                fs::create_directories(local.parent_path());
                entry.writeContentTo(local);
                fs::permissions(local, fs::perms(entry.permissions));
            } else {
                return false;
            }
            if (run.validateFile(entry.path.string(), local.string()))
                outcome.failedEntries.push_back(entry.path.string());
            return false;
        });
        // Finished inside the capture so that what finish() prints also ends up in
        // outcome.printed.
        outcome.finishFailed = run.finish();
    });
    return outcome;
}

} // namespace TestSupport
