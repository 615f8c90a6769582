#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace TestSupport {

/// A certificate authority with developer and source certificates, made at test time with the
/// package-signature stand-in's script. shared() lives in one folder of the build tree that every
/// test process reuses (key generation is the slowest part of many tests; ctest runs each test in
/// a process of its own); further instances stand for authorities the package manager does not
/// trust and live in temp folders of their own.
class TestPki {
public:
    /// A certificate with its private key (PEM files).
    struct Credentials {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    TestPki();
    /// An authority kept in `directory`, shared by every process that names the same folder.
    explicit TestPki(std::filesystem::path directory);

    static TestPki &shared();

    /// A developer certificate of the subgroup ("regular", "system", ... as the library names
    /// them, or a number), made on first use; `name` tells apart several of one subgroup.
    Credentials developer(const std::string &subgroup, const std::string &name = {});
    /// A source certificate, made on first use.
    Credentials source(const std::string &name = "source");

    std::filesystem::path caPath() const { return m_path / "ca.pem"; }
    /// Puts the authority where the package-signature library looks for it below a root.
    void installAuthority(const std::filesystem::path &root) const;

private:
    Credentials make(const std::string &name, const std::string &kind);

    std::optional<TempDir> m_temp;
    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::set<std::string> m_made;
};

} // namespace TestSupport
