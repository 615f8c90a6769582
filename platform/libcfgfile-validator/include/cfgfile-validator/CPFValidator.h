#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Setguard::Validator {

/// Decides which package files are managed-configuration parameter files and whether one is well formed.
///
/// Classification: a package file is a configuration parameter file of package P when its path, made
/// lexically normal, lies directly in "/usr/share/P/setguard/" and ends with ".xml". P must be a single
/// path component ("", "." and ".." and names with "/" classify nothing).
///
/// Content: a file is valid when it is well-formed XML, its root element is "configuration" without a
/// namespace, and it validates against the schema "configuration.xsd" of the schemas directory. When
/// that directory has no such file, the standard schema built into the library is used. The standard
/// schema requires "key", "title", "description" and a "configurableBy" of Admin, User, Both or
/// NonConfigurable on every setting element, "key", "title" and "description" on "structure", and
/// "value" and "description" on "option"; it allows unknown elements and attributes (known elements
/// inside unknown ones are still checked) and does not check default values. Documents are read without network access
/// and without loading or expanding external entities.
///
/// Errors: isValid throws std::runtime_error when the file cannot be read or the directory's schema
/// cannot be loaded; every other finding is a false answer, with its reason written to standard error.
class CPFValidator {
public:
    /// The value of "CFGFILE_VALIDATOR_SCHEMAS_DIR" when set and not empty, else
    /// "/usr/share/cfgfile-validator/schemas".
    static std::filesystem::path standardSchemasDirectory();
    /// A validator reading its schema from the given directory; never empty.
    static std::shared_ptr<CPFValidator> instance(const std::filesystem::path &schemasDirectory);

    bool isConfigurationParameterFile(const std::string &packageName, const std::filesystem::path &packagePath) const;
    bool isValid(const std::filesystem::path &file);

    const std::filesystem::path &schemasDirectory() const { return m_schemasDirectory; }

private:
    explicit CPFValidator(std::filesystem::path schemasDirectory);

    std::filesystem::path m_schemasDirectory;
};

} // namespace Setguard::Validator
