#pragma once

#include "validator/FileInfo.h"

#include <string>
#include <vector>

namespace Validator {

/// The facts of the package under validation besides its payload: header strings, scriptlets,
/// dependency names and the file list. A plain value; it keeps nothing of the RPM file.
class RpmMeta {
public:
    /// Reads the facts from an RPM file; throws the reader's Common::Error when the file cannot
    /// be opened (FileNotFound) or its header cannot be read (BadPackageFileFormat).
    explicit RpmMeta(const std::string &rpmPath);
    /// The facts of a generated web application: no vendor, version, scripts or dependencies.
    RpmMeta(std::string name, std::string arch, std::vector<std::string> paths, std::vector<FileInfo> files);

    const std::string &name() const { return m_name; }
    const std::string &version() const { return m_version; }
    const std::string &release() const { return m_release; }
    const std::string &vendor() const { return m_vendor; }
    const std::string &arch() const { return m_arch; }
    bool hasScripts() const { return m_hasScripts; }
    const std::vector<std::string> &provides() const { return m_provides; }
    const std::vector<std::string> &obsoletes() const { return m_obsoletes; }
    const std::vector<std::string> &conflicts() const { return m_conflicts; }
    /// The Requires names without RPM-internal capabilities, file dependencies and loader
    /// features, and without the "()" and "(64bit)" suffixes.
    const std::vector<std::string> &requirements() const { return m_requires; }
    const std::vector<std::string> &paths() const { return m_paths; }
    const std::vector<FileInfo> &files() const { return m_files; }

private:
    std::string m_name;
    std::string m_version;
    std::string m_release;
    std::string m_vendor;
    std::string m_arch;
    bool m_hasScripts = false;
    std::vector<std::string> m_provides;
    std::vector<std::string> m_obsoletes;
    std::vector<std::string> m_conflicts;
    std::vector<std::string> m_requires;
    std::vector<std::string> m_paths;
    std::vector<FileInfo> m_files;
};

} // namespace Validator
