/*
 * Gathers what validation needs to know about an RPM package, all of it during construction. The
 * constructor that takes a path opens a reader, copies header strings and dependency names into
 * members, and leaves the scriptlet flag, the file list and the cleaned Requires names to the
 * local helpers. The reader lives only as long as that constructor runs; the other constructor
 * takes ready values and opens no RPM.
 */
#include "validator/RpmMeta.h"

#include "foundation/RpmReader.h"

#include <algorithm>
#include <array>

namespace Validator {
namespace {

// Install, erase and transaction scriptlets and their interpreters. An interpreter given with
// arguments is a string array, so presence rather than a string value is what counts.
constexpr std::array<rpmTagVal, 12> kScriptletTags{
    RPMTAG_PREIN,     RPMTAG_PREUN,     RPMTAG_POSTIN,     RPMTAG_POSTUN,     RPMTAG_PRETRANS,     RPMTAG_POSTTRANS,
    RPMTAG_PREINPROG, RPMTAG_PREUNPROG, RPMTAG_POSTINPROG, RPMTAG_POSTUNPROG, RPMTAG_PRETRANSPROG, RPMTAG_POSTTRANSPROG,
};

bool hasScriptlet(const Common::Rpm::Reader &reader)
{
    return std::any_of(kScriptletTags.begin(), kScriptletTags.end(),
                       [&reader](rpmTagVal tag) { return reader.hasTag(tag); });
}

void removeSuffix(std::string &name, const std::string &suffix)
{
    if (name.ends_with(suffix))
        name.erase(name.size() - suffix.size());
}

// RPM-internal capabilities, file dependencies and loader features say nothing about what a
// package may use.
bool isInternalRequirement(const std::string &name)
{
    return name.find("rpmlib") != std::string::npos || name.find('/') != std::string::npos ||
           name.find("rtld") != std::string::npos;
}

std::vector<std::string> filteredRequirements(const std::vector<std::string> &names)
{
    std::vector<std::string> result;
    // Each name is taken by value because it is stripped in place and then moved into the result.
    // Order and duplicates are kept.
    for (auto name : names) {
        if (isInternalRequirement(name))
            continue;
        // The suffixes may come in either order, so a second round removes what the first
        // uncovers: "foo(64bit)()" loses "()" first and "(64bit)" in round two, while
        // "libfoo.so.1()(64bit)" is done after one. A symbol version stays:
        // "libc.so.6(GLIBC_2.4)(64bit)" becomes "libc.so.6(GLIBC_2.4)".
        for (int round = 0; round < 2; ++round) {
            removeSuffix(name, "(64bit)");
            removeSuffix(name, "()");
        }
        result.push_back(std::move(name));
    }
    return result;
}

std::vector<FileInfo> fileList(const Common::Rpm::Reader &reader)
{
    const auto files = Common::Rpm::newFiles(reader.header());
    const auto iterator = Common::Rpm::iteratorHandle(rpmfilesIter(files.get(), RPMFI_ITER_FWD));
    std::vector<FileInfo> list;
    while (rpmfiNext(iterator.get()) >= 0) {
        // User, group and link target are checked for null below, since a std::string cannot be
        // built from a null pointer; an absent one becomes an empty string.
        const char *user = rpmfiFUser(iterator.get());
        const char *group = rpmfiFGroup(iterator.get());
        const char *target = rpmfiFLink(iterator.get());
        list.push_back({rpmfiFMode(iterator.get()), rpmfiFN(iterator.get()), target ? target : "", user ? user : "",
                        group ? group : ""});
    }
    return list;
}

} // namespace

RpmMeta::RpmMeta(const std::string &rpmPath)
{
    const auto reader = Common::Rpm::Reader::fromFile(rpmPath);
    m_name = reader.stringTag(RPMTAG_NAME, "");
    m_version = reader.stringTag(RPMTAG_VERSION, "");
    m_release = reader.stringTag(RPMTAG_RELEASE, "");
    m_vendor = reader.stringTag(RPMTAG_VENDOR, "");
    m_arch = reader.stringTag(RPMTAG_ARCH, "");
    m_provides = reader.dependencies(RPMTAG_PROVIDENAME);
    m_obsoletes = reader.dependencies(RPMTAG_OBSOLETENAME);
    m_conflicts = reader.dependencies(RPMTAG_CONFLICTNAME);
    m_hasScripts = hasScriptlet(reader);
    m_files = fileList(reader);
    // Must follow the filling of m_files, so that both lists have the same entries in the same
    // order.
    for (const auto &file : m_files)
        m_paths.push_back(file.path);
    m_requires = filteredRequirements(reader.dependencies(RPMTAG_REQUIRENAME));
}

// Paths and files are stored as given and need not match here. Members not initialised keep their
// defaults, so version and release are empty and hasScripts() is false.
RpmMeta::RpmMeta(std::string name, std::string arch, std::vector<std::string> paths, std::vector<FileInfo> files)
    : m_name(std::move(name))
    , m_arch(std::move(arch))
    , m_paths(std::move(paths))
    , m_files(std::move(files))
{
}

} // namespace Validator
