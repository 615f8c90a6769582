/*
 * Collects sources and macro definitions, then turns a spec text into binary packages by running
 * rpmbuild in a temporary tree. The inputs are also gathered as text for a cache key, and rpmbuild
 * runs only when there is no cache or it has no match. build() goes through buildAll() and adds
 * the check for exactly one package.
 */
#include "support/RpmBuilder.h"

#include "support/PackageCache.h"
#include "support/Process.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace TestSupport {

RpmBuilder::RpmBuilder()
    : m_dir("rpmbuild")
{
    for (const char *sub : {"SOURCES", "SPECS", "BUILD", "BUILDROOT", "RPMS", "SRPMS"})
        fs::create_directories(m_dir.path() / sub);
}

RpmBuilder &RpmBuilder::addSource(const std::string &name, const std::string &content, fs::perms perms)
{
    m_dir.write(fs::path("SOURCES") / name, content, perms);
    // The name, mode and content all go into the cache key, each ended by NUL; mode 0644 enters in
    // decimal, as "420".
    m_sources += name + '\0' + std::to_string(static_cast<unsigned>(perms)) + '\0' + content + '\0';
    return *this;
}

RpmBuilder &RpmBuilder::define(const std::string &name, const std::string &value)
{
    m_defines.push_back(name + " " + value);
    return *this;
}

std::vector<fs::path> RpmBuilder::buildAll(const std::string &specText)
{
    // Each build gets its own folder, so the listing below finds no packages of earlier builds:
    // the first uses RPMS/1 and package-1.spec.
    const fs::path output = m_dir.path() / "RPMS" / std::to_string(++m_builds);
    const fs::path spec = m_dir.write(fs::path("SPECS") / ("package-" + std::to_string(m_builds) + ".spec"), specText);
    std::string defines;
    for (const auto &definition : m_defines)
        defines += definition + '\0';
    // The build's place in the sequence is part of the key: two builds of one spec by one builder
    // stay two packages, as they are without the cache.
    const std::string key = PackageCache::key({"rpmbuild without __os_install_post", specText, defines, m_sources, std::to_string(m_builds)});
    const PackageCache *cache = PackageCache::shared();
    if (!cache || !cache->fetch(key, output)) {
        // run() throws on failure, so store() is reached only after a build that succeeded.
        run(spec, output);
        if (cache)
            cache->store(key, output);
    }

    std::vector<fs::path> packages;
    // rpmbuild puts packages into subfolders by architecture, hence the recursive walk.
    for (const auto &entry : fs::recursive_directory_iterator(output))
        if (entry.is_regular_file() && entry.path().extension() == ".rpm")
            packages.push_back(entry.path());
    std::sort(packages.begin(), packages.end());
    return packages;
}

void RpmBuilder::run(const fs::path &spec, const fs::path &output) const
{
    // The cache key stands for these fixed options only through its first string. When they
    // change, that string has to change too, or packages built with the old options keep coming
    // back. Turning off debug_package also avoids extra packages that build() would count.
    std::vector<std::string> argv{"rpmbuild", "-bb", "--nodeps", "--quiet",
                                  "--define", "_topdir " + m_dir.path().string(),
                                  "--define", "_rpmdir " + output.string(),
                                  "--define", "_build_id_links none",
                                  "--define", "debug_package %{nil}",
                                  // rpmbuild's closing scripts (stripping, compressing manuals,
                                  // byte-compiling) take a third of a second per package and
                                  // nothing a test checks depends on them.
                                  "--define", "__os_install_post %{nil}"};
    for (const auto &definition : m_defines) {
        argv.push_back("--define");
        argv.push_back(definition);
    }
    argv.push_back(spec.string());
    const ProcessResult result = Process::run(argv);
    if (result.exitCode != 0)
        throw std::runtime_error("rpmbuild failed (" + std::to_string(result.exitCode) + "):\n" + result.out + result.err);
}

fs::path RpmBuilder::build(const std::string &specText)
{
    const auto packages = buildAll(specText);
    if (packages.size() != 1)
        throw std::runtime_error("rpmbuild made " + std::to_string(packages.size()) + " packages, expected one");
    return packages.front();
}

}  // namespace TestSupport
