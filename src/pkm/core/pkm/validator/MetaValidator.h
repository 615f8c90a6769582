#pragma once

#include "validator/Config.h"
#include "validator/FileInfo.h"
#include "validator/Logger.h"
#include "validator/RpmMeta.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Validator {

/// Judges a package by its header and file list before anything is extracted. It keeps a message
/// log of its own, apart from the content validation run's.
class MetaValidator {
public:
    MetaValidator(const Config &config, const RpmMeta &meta);

    /// Runs every rule and returns the verdict: true means the package fails.
    bool validate();

    static void setColored(bool colored);

private:
    void checkName();
    void checkVendor();
    void checkProvides();
    void checkConflicts();
    void checkObsoletes();
    void checkRequires();
    void checkScripts();
    void checkFiles();
    void checkFileAttributes(const FileInfo &file);
    void checkRegularFile(const FileInfo &file);
    void checkWritable(const FileInfo &file);
    void checkSymlink(const FileInfo &file);
    static bool isExecutableLocation(const std::string &path, const std::string &packageName);
    void checkFileExtension(const std::string &path);
    void checkEmptyDirectories();

    bool isAcceptedProvide(const std::string &provide) const;

    std::shared_ptr<Config> m_config;
    std::shared_ptr<RpmMeta> m_meta;
    std::shared_ptr<Logger> m_logger;
    std::string m_packageName;
    // Indexes of the file list, so that large packages are judged in n log n.
    std::unordered_set<std::string> m_filePaths;
    std::vector<std::string> m_sortedPaths;
};

} // namespace Validator
