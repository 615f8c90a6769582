#include "foundation/RpmExtractFileIterator.h"

#include "foundation/Error.h"
#include "common/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <rpm/rpmarchive.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common::Rpm {
namespace {

constexpr size_t kChunkSize = 0x20000;

struct HardLinkDescription {
    std::filesystem::path path;
    int index;
};

template <typename Sink>
void consumeContent(rpmfi archive, Sink &&sink)
{
    rpm_loff_t left = rpmfiFSize(archive);
    if (left == 0)
        return;
    // Sized to the file: most are far smaller than a chunk, and zeroing a full chunk for each of
    // thousands of small files costs more than reading them.
    std::vector<char> buffer(static_cast<size_t>(std::min<rpm_loff_t>(left, kChunkSize)));
    while (left > 0) {
        const size_t wanted = static_cast<size_t>(std::min<rpm_loff_t>(left, kChunkSize));
        const ssize_t got = rpmfiArchiveRead(archive, buffer.data(), wanted);
        if (got <= 0)
            throw Error(ErrorCode::Internal, "Couldn't read content from rpm package");
        sink(buffer.data(), static_cast<size_t>(got));
        left -= static_cast<rpm_loff_t>(got);
    }
}

IteratorHandle openArchive(const Reader &reader, const FilesHandle &files)
{
    const std::string compressor = reader.stringTag(RPMTAG_PAYLOADCOMPRESSOR, "gzip");
    // Fdopen pushes the decompressor onto the reader's own handle, which stays its owner.
    FD_t payload = Fdopen(reader.file().get(), ("r." + compressor).c_str());
    if (!payload)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't open rpm package for extraction");
    rpmfi archive = rpmfiNewArchiveReader(payload, files.get(), RPMFI_ITER_READ_ARCHIVE_CONTENT_FIRST);
    if (!archive)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't open rpm package for extraction");
    // Entries hand the archive out; it must never outlive the file and file set it reads.
    return IteratorHandle(archive, [file = reader.file(), files](rpmfi handle) { rpmfiFree(handle); });
}

std::vector<HardLinkDescription> otherLinkMembers(rpmfi archive, rpmfiles files, int own)
{
    const int *members = nullptr;
    const uint32_t count = rpmfiFLinks(archive, &members);
    std::vector<HardLinkDescription> others;
    if (count <= 1 || !members)
        return others;
    for (uint32_t i = 0; i < count; ++i) {
        if (members[i] != own)
            others.push_back({filePath(files, members[i]), members[i]});
    }
    return others;
}

std::uint64_t fileSize(const Reader &reader)
{
    struct stat status {};
    if (::fstat(Fileno(reader.file().get()), &status) != 0)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't open rpm package for extraction");
    return static_cast<std::uint64_t>(status.st_size);
}

// The payload holds a symbolic link's target text, as many bytes as the header declares for the
// link, and librpm allocates that much before reading it. A real target is shorter than PATH_MAX
// (the kernel refuses longer ones) and the header holds it again, so a larger declared size is a
// crafted package; it is refused before the payload is touched. Regular files are not bounded this
// way: their content is what the compression shrinks, and the reader never allocates their size.
FilesHandle payloadFiles(const Reader &reader, std::uint64_t packageSize)
{
    FilesHandle files = newFiles(reader.header());
    const std::uint64_t limit = std::min<std::uint64_t>(PATH_MAX, packageSize);
    const int count = rpmfilesFC(files.get());
    for (int index = 0; index < count; ++index) {
        if (S_ISLNK(rpmfilesFMode(files.get(), index)) && rpmfilesFSize(files.get(), index) > limit)
            throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read rpm package");
    }
    return files;
}

} // namespace

void ExtractFileIterator::Entry::skipContent() const
{
    consumeContent(content.get(), [](const char *, size_t) {});
}

std::vector<char> ExtractFileIterator::Entry::readContent() const
{
    std::vector<char> bytes;
    bytes.reserve(static_cast<size_t>(std::min<std::uint64_t>(rpmfiFSize(content.get()), packageSize)));
    consumeContent(content.get(),
                   [&bytes](const char *data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

void ExtractFileIterator::Entry::readChunks(const ChunkSink &sink) const
{
    rpm_loff_t left = rpmfiFSize(content.get());
    if (left == 0) {
        sink({}, true);
        return;
    }
    while (left > 0) {
        std::vector<char> chunk(static_cast<size_t>(std::min<rpm_loff_t>(left, kChunkSize)));
        const ssize_t got = rpmfiArchiveRead(content.get(), chunk.data(), chunk.size());
        if (got <= 0)
            throw Error(ErrorCode::Internal, "Couldn't read content from rpm package");
        chunk.resize(static_cast<size_t>(got));
        left -= static_cast<rpm_loff_t>(got);
        sink(std::move(chunk), left == 0);
    }
}

void ExtractFileIterator::Entry::writeContentTo(const std::filesystem::path &path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Error(ErrorCode::Filesystem, "Couldn't open file for writing rpm content: " + path.string());
    const auto writeFailed = [&path] {
        return Error(ErrorCode::Filesystem, "Couldn't write rpm package content to " + path.string());
    };
    consumeContent(content.get(), [&](const char *data, size_t size) {
        if (!out.write(data, static_cast<std::streamsize>(size)).flush())
            throw writeFailed();
    });
    out.close();
    if (!out)
        throw writeFailed();
}

void ExtractFileIterator::Entry::writeContentTo(int descriptor, const std::filesystem::path &path,
                                                const ContentObserver &observer) const
{
    consumeContent(content.get(), [&](const char *data, size_t size) {
        if (observer)
            observer(data, size);
        while (size > 0) {
            const ssize_t written = ::write(descriptor, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Error(ErrorCode::Filesystem, "Couldn't write rpm package content to " + path.string());
            data += written;
            size -= static_cast<size_t>(written);
        }
    });
}

ExtractFileIterator::ExtractFileIterator(const std::filesystem::path &packagePath)
    : m_reader(Reader::fromFile(packagePath))
    , m_packageSize(fileSize(m_reader))
    , m_files(payloadFiles(m_reader, m_packageSize))
    , m_archive(openArchive(m_reader, m_files))
{
}

void ExtractFileIterator::forEach(const Visitor &visit)
{
    rpmfi archive = m_archive.get();
    int index;
    while ((index = rpmfiNext(archive)) >= 0) {
        const rpm_mode_t mode = rpmfiFMode(archive);
        Entry entry;
        entry.path = fileName(archive);
        entry.permissions = mode & 0777;
        entry.imaSigned = expectsImaSignature(archive);
        entry.index = index;
        entry.packageSize = m_packageSize;
        bool stop = false;
        if (S_ISDIR(mode)) {
            entry.type = EntryType::Directory;
            stop = visit(entry);
        } else if (S_ISLNK(mode)) {
            entry.type = EntryType::Symlink;
            entry.linkTarget = linkTarget(archive);
            stop = visit(entry);
        } else if (S_ISREG(mode)) {
            // Further members of a hard-link set were delivered with the member carrying the content.
            if (!rpmfiArchiveHasContent(archive))
                continue;
            stop = deliverFile(entry, visit);
        } else {
            Log(LogLevel::Warning) << "Unexpected entry type in rpm package";
        }
        if (stop)
            return;
    }
    if (index != RPMERR_ITER_END)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read rpm package payload");
}

bool ExtractFileIterator::deliverFile(Entry &entry, const Visitor &visit)
{
    entry.type = EntryType::File;
    entry.content = m_archive;
    bool stop = visit(entry);

    const auto others = otherLinkMembers(m_archive.get(), m_files.get(), entry.index);
    Entry link;
    link.type = EntryType::Hardlink;
    link.linkTarget = entry.path;
    link.permissions = entry.permissions;
    for (const auto &member : others) {
        link.path = member.path;
        link.index = member.index;
        stop = visit(link) || stop;
    }
    return stop;
}

} // namespace Common::Rpm
