#include "CraftedRpm.h"

#include "foundation/Error.h"
#include "foundation/RpmExtractFileIterator.h"
#include "foundation/RpmFileIterator.h"
#include "foundation/RpmReader.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <rpm/rpmlog.h>
#include <string>
#include <unistd.h>

// A package file read as the daemon reads one before any signature is checked: the header, its tags
// and dependencies, the file list and the whole payload. When the first byte is odd the header
// checksums are written anew first, as anyone crafting a package can, so that mutations of the
// header get past librpm's digest check; the rest of the input is the file.

namespace {

const std::filesystem::path &packageFile()
{
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "package-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        // Warnings about odd entries and librpm's complaints are the reader's normal output, not the
        // fuzzer's.
        std::cout.rdbuf(nullptr);
        rpmlogSetMask(RPMLOG_MASK(RPMLOG_EMERG));
        return std::filesystem::path(pattern) / "package.rpm";
    }();
    return path;
}

void readAsTheDaemonDoes(const std::filesystem::path &path)
{
    using namespace Common::Rpm;
    const Reader reader = Reader::fromFile(path);
    for (const rpmTagVal tag : {RPMTAG_NAME, RPMTAG_VERSION, RPMTAG_RELEASE, RPMTAG_ARCH, RPMTAG_PAYLOADCOMPRESSOR})
        reader.stringTag(tag, "");
    reader.dependencies(RPMTAG_REQUIRENAME);
    reader.dependencies(RPMTAG_PROVIDENAME);
    FileIterator(reader).forEach([](const FileIterator::Entry &) { return false; });
    ExtractFileIterator(path).forEach([](const ExtractFileIterator::Entry &entry) {
        if (entry.type == EntryType::File)
            entry.readContent();
        return false;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1)
        CraftedRpm::recomputeHeaderDigests(bytes);
    const auto &path = packageFile();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    try {
        readAsTheDaemonDoes(path);
    } catch (const Common::Error &) {
    }
    return 0;
}
