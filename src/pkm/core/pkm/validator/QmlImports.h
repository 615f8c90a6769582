#pragma once

#include "validator/IValidator.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace Validator {

/// The content validator of the modules that a package's QML files import: platform modules must
/// be allowed by the profile, quoted imports may not name absolute paths, and a package that
/// imports the UI toolkit must declare the toolkit's application type. Imports are kept for the
/// whole package, so every file's check covers those of the files before it.
class QmlImports : public IValidator {
public:
    QmlImports(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;
    bool accepts(const std::string &packagePath, const std::string &localFile) override;
    void finish() override;

private:
    void extractImports();
    void checkToolkitImport();
    void removeLocalImports();
    void checkImportRules();

    bool isPackagedQmlPath(const std::string &path) const;

    std::unordered_set<std::string> m_importKeys;
};

} // namespace Validator
