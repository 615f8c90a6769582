#pragma once

#include "validator/IElfReader.h"
#include "validator/IValidator.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Validator {

/// The content validator of ELF executables and libraries: format and location of every
/// executable file, and of the main binary its symbols, libraries and run-time search path; the
/// QML imports compiled into binaries are checked too. What only the whole package can tell is
/// gathered in the log's flags and judged by `finish`.
class Executable : public IValidator {
public:
    Executable(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;
    /// The permission bits the next entry was written with, which stand for querying the file;
    /// nothing has the file queried.
    void setWrittenPermissions(std::optional<std::filesystem::perms> permissions)
    {
        m_writtenPermissions = permissions;
    }

private:
    bool isMainBinary() const;
    void checkMainBinary();
    void checkLibraries() const;
    void checkRpath();
    void checkElfTabs() const;
    bool checkElfFormat();
    void checkExecutableLocation();
    void checkEmbeddedQmlImports();

    bool isPackagedLibrary(const std::string &library, const std::string &path) const;
    bool isAllowedRpathEntry(const std::string &entry) const;
    static bool isPathWithin(const std::string &path, const std::string &directory);

    std::shared_ptr<IElfReader> m_reader;
    std::optional<std::filesystem::perms> m_writtenPermissions;
};

} // namespace Validator
