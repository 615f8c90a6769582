/*
 * Lists the files a package header declares, without reading the payload. The constructors open
 * the header's file set and a forward iterator over it; forEach then turns file after file into an
 * Entry and passes it to the visitor until that returns true.
 */
#include "foundation/RpmFileIterator.h"

#include "common/Log.h"

#include <sys/stat.h>

namespace Common::Rpm {
namespace {

// Within a hard-link set the payload carries the content with the first member, so that
// member is the file and the others link to it.
void classifyRegularFile(rpmfi iterator, rpmfiles files, FileIterator::Entry &entry)
{
    const int *members = nullptr;
    const uint32_t count = rpmfiFLinks(iterator, &members);
    // For a set with indexes 3, 7 and 9, file 3 is the File, while 7 and 9 become Hardlinks to the
    // path of 3. A file outside any set is a plain File.
    if (count <= 1 || !members || members[0] == rpmfiFX(iterator)) {
        entry.type = EntryType::File;
        return;
    }
    entry.type = EntryType::Hardlink;
    entry.linkTarget = filePath(files, members[0]);
}

} // namespace

// The iterator is made from m_files, so the file set has to be initialised first.
FileIterator::FileIterator(const Reader &reader)
    : m_reader(reader)
    , m_files(newFiles(reader.header()))
    , m_iterator(iteratorHandle(rpmfilesIter(m_files.get(), RPMFI_ITER_FWD)))
{
}

FileIterator::FileIterator(const std::filesystem::path &packagePath)
    : FileIterator(Reader::fromFile(packagePath))
{
}

void FileIterator::forEach(const Visitor &visit)
{
    rpmfi iterator = m_iterator.get();
    while (rpmfiNext(iterator) >= 0) {
        const rpm_mode_t mode = rpmfiFMode(iterator);
        Entry entry;
        entry.path = fileName(iterator);
        entry.imaSigned = expectsImaSignature(iterator);
        if (S_ISDIR(mode)) {
            entry.type = EntryType::Directory;
            // Only the nine permission bits are kept: 0100755 becomes 0755, without file type,
            // set-id or sticky bits.
            entry.permissions = mode & 0777;
        } else if (S_ISLNK(mode)) {
            entry.type = EntryType::Symlink;
            entry.linkTarget = linkTarget(iterator);
        } else if (S_ISREG(mode)) {
            classifyRegularFile(iterator, m_files.get(), entry);
            // Links get no permissions of their own here.
            if (entry.type == EntryType::File)
                entry.permissions = mode & 0777;
        } else {
            Log(LogLevel::Warning) << "Unexpected entry type in rpm package";
            continue;
        }
        if (visit(entry))
            return;
    }
}

} // namespace Common::Rpm
