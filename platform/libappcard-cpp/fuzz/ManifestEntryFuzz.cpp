/*
 * Feeds arbitrary bytes to the manifest parser and, when they are accepted, cross-checks its
 * accessors against each other. A contradiction aborts the process, which the fuzzer reports like
 * a crash.
 */
#include "appcard/ManifestEntry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Unlike assert, this check stays active in builds that define NDEBUG.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "inconsistent reader: %s\n", what);
        std::abort();
    }
}

// Beyond crashes, the answers of one entry must agree with each other.
void checkConsistency(const AppCard::ManifestEntry &entry)
{
    const auto groups = entry.groups();
    require(!groups.empty() && groups.front() == "Desktop Entry", "first group");
    for (const auto &group : groups) {
        require(entry.containsGroup(group), "containsGroup of a listed group");
        for (const auto &key : entry.groupKeys(group)) {
            require(entry.contains(group, key), "contains of a listed key");
            const auto value = entry.value(group, key);
            const auto list = entry.stringVectorValue(group, key);
            // Holds for separators too: the value ";" is not empty and gives a list of one empty
            // element.
            require(value.empty() == list.empty(), "list of an empty value");
        }
    }
    require(entry.exec() == entry.value("Desktop Entry", "Exec"), "exec");
    require(entry.nameUnlocalized() == entry.value("Name"), "nameUnlocalized");
    // The results of these three calls are dropped; they run so that a crash inside them is found.
    entry.appOrgname();
    entry.appName();
    entry.appPermissions();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto entry = AppCard::ManifestEntry::fromBytes(std::string_view(reinterpret_cast<const char *>(data), size));
    // Refused input is a normal outcome and leaves nothing to compare.
    if (entry)
        checkConsistency(*entry);
    return 0;
}
