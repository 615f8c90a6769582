#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

/// Builds real binary RPM files with rpmbuild from .spec file texts written in the tests.
/// Files added with addSource() are in %{_sourcedir} (SOURCES) when the spec runs. A build whose
/// spec, definitions, sources and place in this builder's sequence of builds were built before in
/// this build tree is copied from the PackageCache instead.
class RpmBuilder {
public:
    RpmBuilder();

    RpmBuilder &addSource(const std::string &name, const std::string &content,
                          std::filesystem::perms perms = std::filesystem::perms(0644));
    /// Defines an rpm macro for the build (--define "name value").
    RpmBuilder &define(const std::string &name, const std::string &value);

    /// Builds the spec and returns the one binary package it makes; throws with rpmbuild's
    /// output when the build fails or makes no or several packages.
    std::filesystem::path build(const std::string &specText);
    /// Builds the spec and returns every binary package it makes.
    std::vector<std::filesystem::path> buildAll(const std::string &specText);

    const std::filesystem::path &topDir() const { return m_dir.path(); }

private:
    void run(const std::filesystem::path &spec, const std::filesystem::path &output) const;

    TempDir m_dir;
    std::vector<std::string> m_defines;
    std::string m_sources;
    int m_builds = 0;
};

}  // namespace TestSupport
