#pragma once

#include "validator/Config.h"
#include "validator/Logger.h"
#include "validator/RpmMeta.h"

#include <memory>
#include <string>
#include <utility>

namespace Validator {

/// Base of every validator: the run's facts, rule set and log, and the entry being validated.
class ISubValidator {
public:
    ISubValidator(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
        : m_meta(std::move(meta))
        , m_config(std::move(config))
        , m_logger(std::move(logger))
    {
    }
    virtual ~ISubValidator() = default;

    /// Judges one entry: its absolute path in the package and the path of its written copy.
    virtual void validate(const std::string &packagePath, const std::string &localFile) = 0;

protected:
    /// Keeps the entry's paths for the validator's later steps; called first by `validate`.
    void remember(const std::string &packagePath, const std::string &localFile)
    {
        m_packagePath = packagePath;
        m_localFile = localFile;
    }

    std::string m_packagePath;
    std::string m_localFile;
    std::shared_ptr<RpmMeta> m_meta;
    std::shared_ptr<Config> m_config;
    std::shared_ptr<Logger> m_logger;
};

} // namespace Validator
