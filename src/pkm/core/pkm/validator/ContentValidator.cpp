/*
 * Runs a package's entries through an ordered set of validators that share one configuration, one
 * package description and one log. Callers set the root path and mappings, pass in the entries one
 * at a time, then call finish. Validators report only by logging and by setting flags in the
 * shared log; this class turns what was logged into a pass or fail after each call. Flags set for
 * one entry are still read in finish, so they have to outlive the status reset between verdicts.
 */
#include "validator/ContentValidator.h"

#include "validator/ConfigurationParameterFile.h"
#include "validator/Desktop.h"
#include "validator/Executable.h"
#include "validator/Icon.h"
#include "validator/Manifest.h"
#include "validator/Path.h"
#include "validator/QmlImports.h"
#include "validator/Seald.h"
#include "validator/messages/GeneralMessages.h"

namespace Validator {
namespace {

// Hides each concrete constructor behind the common factory signature; the three shared objects
// are handed over as shared pointers, so all validators see the same log.
template <typename T>
ContentValidator::Factory factoryOf()
{
    return [](const std::shared_ptr<RpmMeta> &meta, const std::shared_ptr<Config> &config,
              const std::shared_ptr<Logger> &logger) { return std::make_shared<T>(meta, config, logger); };
}

// The id of a validator is its position: it fixes the order in which validators see an entry and
// finish, and the desktop file's validator must come first, as the others read its flags.
std::vector<ContentValidator::Factory> contentValidators()
{
    return {factoryOf<Desktop>(),    factoryOf<Executable>(),
            factoryOf<QmlImports>(), factoryOf<Icon>(),
            factoryOf<Seald>(),      factoryOf<Manifest>(),
            factoryOf<Path>(),       factoryOf<ConfigurationParameterFile>()};
}

} // namespace

ContentValidator::ContentValidator(const Config &config, const RpmMeta &meta)
    : ContentValidator(config, meta, contentValidators())
{
}

// Works on its own copies of the Config and RpmMeta, though the copied Config still shares its
// rule set with the caller's.
ContentValidator::ContentValidator(const Config &config, const RpmMeta &meta, const std::vector<Factory> &factories)
    : m_config(std::make_shared<Config>(config))
    , m_meta(std::make_shared<RpmMeta>(meta))
    , m_logger(std::make_shared<Logger>())
{
    for (size_t id = 0; id < factories.size(); ++id) {
        auto validator = factories[id](m_meta, m_config, m_logger);
        // The path and executable validators are also kept under their own types, because they
        // take facts about a written file that the common interface has no method for. Both stay
        // null if the factories make no such validator.
        if (auto path = std::dynamic_pointer_cast<Path>(validator))
            m_path = std::move(path);
        if (auto executable = std::dynamic_pointer_cast<Executable>(validator))
            m_executable = std::move(executable);
        m_validators.emplace(static_cast<int>(id), std::move(validator));
    }
}

void ContentValidator::setRootPath(const std::string &directory)
{
    if (const auto validator = desktop())
        validator->setRootPath(directory);
}

void ContentValidator::setMappings(const std::vector<Core::PKM::Mapping> &mappings)
{
    if (const auto validator = desktop())
        validator->setMappings(mappings);
}

bool ContentValidator::validateFile(const std::string &packagePath, const std::string &localFile,
                                    const WrittenFile *written)
{
    m_packagePath = packagePath;
    m_localFile = localFile;
    // These facts describe the current entry only. Without written, null and nullopt are passed,
    // and the validators have to do without them.
    if (m_path)
        m_path->setWrittenScan(written ? &written->scan : nullptr);
    if (m_executable)
        m_executable->setWrittenPermissions(written ? std::optional(written->permissions) : std::nullopt);
    for (const auto &[id, validator] : m_validators) {
        // accepts is called on every validator for every entry, even after another has taken it:
        // Desktop::accepts also records shared files, so stopping early would lose them.
        if (validator->accepts(m_packagePath, m_localFile))
            validator->validate(m_packagePath, m_localFile);
    }
    // The scan belongs to the caller, so the pointer must not be kept beyond this entry.
    if (m_path)
        m_path->setWrittenScan(nullptr);
    if (m_executable)
        m_executable->setWrittenPermissions(std::nullopt);
    return verdict();
}

bool ContentValidator::finish()
{
    for (const auto &[id, validator] : m_validators)
        validator->finish();
    // Comes after the validators have finished but before the verdict, so that its message counts
    // towards the result.
    checkArch();
    return verdict();
}

void ContentValidator::setColored(bool colored)
{
    Logger::setColored(colored);
}

std::shared_ptr<Desktop> ContentValidator::desktop() const
{
    // Relies on the desktop validator having id 0. With other factories the cast gives null, and
    // setRootPath and setMappings then do nothing.
    const auto first = m_validators.find(0);
    return first == m_validators.end() ? nullptr : std::dynamic_pointer_cast<Desktop>(first->second);
}

// Each verdict covers only what was logged since the previous one.
bool ContentValidator::verdict()
{
    const bool failed = m_logger->failed(m_config->validationEnabled());
    // Without this reset, one failing entry would make each later entry fail as well.
    m_logger->resetStatus();
    return failed;
}

// A package that runs only through the QML launcher and ships no ELF file needs no architecture.
void ContentValidator::checkArch()
{
    if (m_meta->arch() == "noarch")
        return;
    if (!m_logger->getFlag(Logger::QmlOnlyApplication))
        return;
    if (m_logger->getFlag(Logger::ElfFileSeen))
        return;
    m_logger->log<Messages::general>(1);
}

} // namespace Validator
