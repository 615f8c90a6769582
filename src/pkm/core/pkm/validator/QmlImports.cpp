#include "validator/QmlImports.h"

#include "validator/QmlImportParser.h"
#include "validator/messages/ImportsMessages.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace Validator {
namespace {

const std::string kKvardaImportKey = "Kestrane.Kvarda 1.0";

enum ImportsMessage : unsigned {
    KvardaTypeMissing = 0,
    AbsoluteImport = 1,
    ImportUnstable = 3,
    ImportNotAllowed = 4,
};

// The text between the quotes of a quoted import; nullopt for a module import. A version after
// the closing quote leaves the import a quoted one: otherwise "/abs" 1.0 would pass as a module.
std::optional<std::string> quotedText(const std::string &key)
{
    if (key.size() < 2 || key.front() != '"')
        return std::nullopt;
    const auto close = key.find('"', 1);
    if (close == std::string::npos)
        return std::nullopt;
    return key.substr(1, close - 1);
}

std::string directoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

QmlImports::QmlImports(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

bool QmlImports::accepts(const std::string &packagePath, const std::string &)
{
    return packagePath.ends_with(".qml");
}

void QmlImports::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    extractImports();
    checkToolkitImport();
    removeLocalImports();
    checkImportRules();
}

void QmlImports::finish()
{
    if (m_logger->getFlag(Logger::KvardaImported) && !m_logger->getFlag(Logger::KvardaApplicationType))
        m_logger->log<Messages::imports>(KvardaTypeMissing);
}

// A file that cannot be read adds nothing; the imports of earlier files are still checked.
void QmlImports::extractImports()
{
    std::ifstream document(m_localFile, std::ios::binary);
    if (!document)
        return;
    for (auto &key : QmlImportParser::parse(document))
        m_importKeys.insert(std::move(key));
}

void QmlImports::checkToolkitImport()
{
    if (m_importKeys.contains(kKvardaImportKey))
        m_logger->setFlag(Logger::KvardaImported, true);
}

// Quoted imports of the package's own QML folders need no rule; they are resolved against the
// file being validated, so one that did not resolve before is tried again with the next file.
void QmlImports::removeLocalImports()
{
    std::vector<std::string> resolved;
    for (const auto &key : m_importKeys) {
        const auto bare = quotedText(key);
        if (!bare)
            continue;
        if (bare->starts_with("/")) {
            m_logger->log<Messages::imports>(AbsoluteImport, {key});
            continue;
        }
        const auto target = std::filesystem::path(directoryOf(m_packagePath) + "/" + *bare).lexically_normal();
        if (isPackagedQmlPath(target.string()))
            resolved.push_back(key);
    }
    for (const auto &key : resolved)
        m_importKeys.erase(key);
}

void QmlImports::checkImportRules()
{
    for (const auto &key : m_importKeys) {
        if (m_config->allowedQmlImports().matches(key))
            continue;
        if (m_config->unstableQmlImports().matches(key) || m_config->deprecatedQmlImports().matches(key))
            m_logger->log<Messages::imports>(ImportUnstable, {key});
        else if (m_config->reservedQmlNamespaces().matches(key))
            m_logger->log<Messages::imports>(ImportNotAllowed, {key});
    }
}

bool QmlImports::isPackagedQmlPath(const std::string &path) const
{
    if (!path.starts_with(m_config->dataDirectory() + m_meta->name() + "/qml/"))
        return false;
    const auto &files = m_meta->files();
    return std::any_of(files.begin(), files.end(), [&](const FileInfo &file) { return file.path == path; });
}

} // namespace Validator
