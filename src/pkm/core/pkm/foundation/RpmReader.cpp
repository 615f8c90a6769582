#include "foundation/RpmReader.h"

#include "foundation/Error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <rpm/rpmds.h>
#include <rpm/rpmkeyring.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <sstream>
#include <unistd.h>

namespace Common::Rpm {
namespace {

struct TagDataRelease {
    void operator()(rpmtd data) const
    {
        rpmtdFreeData(data);
        rpmtdFree(data);
    }
};

// A fresh transaction set loads librpm's keyring from the RPM database on its first signature
// check, and on Debian even finding that database runs a shell: most of the cost of reading a
// small package's header. The keys are loaded once per process and shared (librpm's keyring is
// reference counted and locks itself); the checks and their policy stay librpm's own.
rpmKeyring sharedKeyring()
{
    static const rpmKeyring keyring = [] {
        std::unique_ptr<rpmts_s, decltype(&rpmtsFree)> transaction(rpmtsCreate(), rpmtsFree);
        rpmtsSetRootDir(transaction.get(), nullptr);
        return rpmtsGetKeyring(transaction.get(), 1);
    }();
    return keyring;
}

// The signature header's tags that librpm checks without a key: its region, digests and sizes.
constexpr rpmTagVal kKeylessSignatureTags[] = {
    RPMTAG_HEADERSIGNATURES, RPMSIGTAG_SHA1,        RPMSIGTAG_SHA256,        RPMSIGTAG_SIZE,
    RPMSIGTAG_LONGSIZE,      RPMSIGTAG_MD5,         RPMSIGTAG_PAYLOADSIZE,   RPMSIGTAG_LONGARCHIVESIZE,
    RPMSIGTAG_RESERVEDSPACE,
};

// librpm numbers its own tags below this; the platform's package signatures use tags above it,
// which librpm does not check.
constexpr uint32_t kFirstForeignTag = 10000;

uint32_t bigEndian32(const unsigned char *bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Loading librpm's keyring costs a shell and a database open in each new process, and only an
// OpenPGP signature needs it. True unless the signature header's index, read here without moving
// the file's offset, holds nothing but librpm's keyless tags and foreign ones. A misjudged
// package is not let through: its signature then finds no key and librpm refuses it.
bool needsKeyring(const FileHandle &file)
{
    constexpr off_t kLeadSize = 96;
    constexpr unsigned char kHeaderMagic[] = {0x8e, 0xad, 0xe8, 0x01, 0, 0, 0, 0};
    constexpr uint32_t kMaxTags = 0xffff;
    const int descriptor = Fileno(file.get());
    unsigned char intro[16];
    if (descriptor < 0 || ::pread(descriptor, intro, sizeof intro, kLeadSize) != static_cast<ssize_t>(sizeof intro) ||
        std::memcmp(intro, kHeaderMagic, sizeof kHeaderMagic) != 0)
        return true;
    const uint32_t tags = bigEndian32(intro + 8);
    if (tags > kMaxTags)
        return true;
    std::vector<unsigned char> index(size_t{tags} * 16);
    if (::pread(descriptor, index.data(), index.size(), kLeadSize + sizeof intro) != static_cast<ssize_t>(index.size()))
        return true;
    for (size_t entry = 0; entry < index.size(); entry += 16) {
        const uint32_t tag = bigEndian32(index.data() + entry);
        if (tag < kFirstForeignTag && std::find(std::begin(kKeylessSignatureTags), std::end(kKeylessSignatureTags),
                                                static_cast<rpmTagVal>(tag)) == std::end(kKeylessSignatureTags))
            return true;
    }
    return false;
}

// The tags librpm's file sets read. librpm trusts their types, and one of the wrong type (a single
// string where a list belongs) makes it free memory it never allocated. Header checksums need no
// key, so such a header arrives before anything is verified; it is refused here.
constexpr rpmTagVal kFileTags[] = {
    RPMTAG_BASENAMES,           RPMTAG_DIRNAMES,         RPMTAG_DIRINDEXES,     RPMTAG_FILELINKTOS,
    RPMTAG_FILELANGS,           RPMTAG_FILEUSERNAME,     RPMTAG_FILEGROUPNAME,  RPMTAG_FILEDIGESTS,
    RPMTAG_FILESIGNATURES,      RPMTAG_VERITYSIGNATURES, RPMTAG_FILECAPS,       RPMTAG_FILECLASS,
    RPMTAG_CLASSDICT,           RPMTAG_FILEDEPENDSX,     RPMTAG_FILEDEPENDSN,   RPMTAG_DEPENDSDICT,
    RPMTAG_FILEFLAGS,           RPMTAG_FILEVERIFYFLAGS,  RPMTAG_FILESIZES,      RPMTAG_LONGFILESIZES,
    RPMTAG_FILEMODES,           RPMTAG_FILERDEVS,        RPMTAG_FILEINODES,     RPMTAG_FILEMTIMES,
    RPMTAG_FILECOLORS,          RPMTAG_FILESTATES,       RPMTAG_FILEDIGESTALGO, RPMTAG_FILESIGNATURELENGTH,
    RPMTAG_VERITYSIGNATUREALGO, RPMTAG_FILENLINKS,
};

// True when the header has no such tag or stores it with the type librpm expects.
bool hasItsType(Header header, rpmTagVal tag)
{
    std::unique_ptr<rpmtd_s, TagDataRelease> data(rpmtdNew());
    if (!headerGet(header, tag, data.get(), HEADERGET_MINMEM | HEADERGET_RAW))
        return true;
    return rpmtdType(data.get()) == (rpmTagGetTagType(tag) & RPM_MASK_TYPE);
}

bool fileTagsHaveTheirTypes(Header header)
{
    return std::all_of(std::begin(kFileTags), std::end(kFileTags),
                       [header](rpmTagVal tag) { return hasItsType(header, tag); });
}

// A dependency is a name with its version and flags at the same index of three parallel lists.
// librpm trusts their types as it does the file tags', and leaks the names when the other two are
// of another length; such a header is refused before any dependency set is built from it. rpmbuild
// always writes the three of one length.
constexpr rpmTagVal kDependencyTags[][3] = {
    {RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION, RPMTAG_REQUIREFLAGS},
    {RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION, RPMTAG_PROVIDEFLAGS},
    {RPMTAG_CONFLICTNAME, RPMTAG_CONFLICTVERSION, RPMTAG_CONFLICTFLAGS},
    {RPMTAG_OBSOLETENAME, RPMTAG_OBSOLETEVERSION, RPMTAG_OBSOLETEFLAGS},
    {RPMTAG_RECOMMENDNAME, RPMTAG_RECOMMENDVERSION, RPMTAG_RECOMMENDFLAGS},
    {RPMTAG_SUGGESTNAME, RPMTAG_SUGGESTVERSION, RPMTAG_SUGGESTFLAGS},
    {RPMTAG_SUPPLEMENTNAME, RPMTAG_SUPPLEMENTVERSION, RPMTAG_SUPPLEMENTFLAGS},
    {RPMTAG_ENHANCENAME, RPMTAG_ENHANCEVERSION, RPMTAG_ENHANCEFLAGS},
    {RPMTAG_ORDERNAME, RPMTAG_ORDERVERSION, RPMTAG_ORDERFLAGS},
};

// The number of values librpm finds for a tag, 0 when the header has none.
rpm_count_t tagCount(Header header, rpmTagVal tag)
{
    std::unique_ptr<rpmtd_s, TagDataRelease> data(rpmtdNew());
    if (!headerGet(header, tag, data.get(), HEADERGET_MINMEM | HEADERGET_RAW))
        return 0;
    return rpmtdCount(data.get());
}

bool dependencyListsAgree(Header header)
{
    for (const auto &[name, version, flags] : kDependencyTags) {
        if (!hasItsType(header, name))
            return false;
        const rpm_count_t names = tagCount(header, name);
        for (const rpmTagVal parallel : {version, flags}) {
            const rpm_count_t count = tagCount(header, parallel);
            if (!hasItsType(header, parallel) || (count != 0 && count != names))
                return false;
        }
    }
    return true;
}

HeaderHandle readPackageHeader(const FileHandle &file, const std::filesystem::path &path)
{
    std::unique_ptr<rpmts_s, decltype(&rpmtsFree)> transaction(rpmtsCreate(), rpmtsFree);
    rpmtsSetRootDir(transaction.get(), nullptr);
    if (needsKeyring(file)) {
        rpmtsSetKeyring(transaction.get(), sharedKeyring());
    } else {
        const rpmKeyring none = rpmKeyringNew();
        rpmtsSetKeyring(transaction.get(), none);
        rpmKeyringFree(none);
    }
    Header header = nullptr;
    const rpmRC result = rpmReadPackageFile(transaction.get(), file.get(), path.c_str(), &header);
    HeaderHandle handle(header, headerFree);
    if (result != RPMRC_OK || !fileTagsHaveTheirTypes(header) || !dependencyListsAgree(header))
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read rpm package");
    return handle;
}

} // namespace

Reader::Reader(FileHandle file, HeaderHandle header)
    : m_file(std::move(file))
    , m_header(std::move(header))
{
}

Reader::Reader(Header borrowed)
    : m_header(borrowed, [](Header) {})
{
    readConfigFiles();
}

Reader Reader::fromFile(const std::filesystem::path &path)
{
    readConfigFiles();
    FD_t opened = Fopen(path.c_str(), "r.ufdio");
    if (!opened || Ferror(opened)) {
        if (opened)
            Fclose(opened);
        throw Error(ErrorCode::FileNotFound, "Couldn't open rpm package");
    }
    FileHandle file(opened, Fclose);
    return Reader(file, readPackageHeader(file, path));
}

std::string Reader::stringTag(rpmTagVal tag) const
{
    std::unique_ptr<rpmtd_s, TagDataRelease> data(rpmtdNew());
    if (headerGet(m_header.get(), tag, data.get(), HEADERGET_EXT)) {
        if (const char *value = rpmtdGetString(data.get()))
            return value;
    }
    throw Error(ErrorCode::BadPackageFileFormat,
                "Couldn't retrieve rpm tag from package (type=" + std::to_string(tag) + ")");
}

std::string Reader::stringTag(rpmTagVal tag, const std::string &fallback) const
{
    try {
        return stringTag(tag);
    } catch (const std::exception &) {
        return fallback;
    }
}

bool Reader::hasTag(rpmTagVal tag) const
{
    return headerIsEntry(m_header.get(), tag) != 0;
}

std::vector<std::string> Reader::dependencies(rpmTagVal tag) const
{
    std::unique_ptr<rpmds_s, decltype(&rpmdsFree)> set(rpmdsNew(m_header.get(), tag, 0), rpmdsFree);
    std::vector<std::string> names;
    while (rpmdsNext(set.get()) >= 0) {
        const char *text = rpmdsDNEVR(set.get());
        std::istringstream words(text ? text : "");
        std::string kind;
        std::string name;
        if (words >> kind >> name)
            names.push_back(name);
    }
    return names;
}

} // namespace Common::Rpm
