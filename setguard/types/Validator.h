#pragma once

#include "core/Error.h"
#include "types/Enums.h"
#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <string>
#include <vector>

namespace Setguard::Types {

/// Checks requested values against an application's schema. Every problem becomes an error, in key
/// order, depth first; choice values are retyped and normalised, and an administrator's values for
/// keys the schema lacks are dropped.
class Validator {
public:
    void validateConfig(const Managed::Config &schema, Mini::Config &values, Initiator initiator);
    void validate(const Managed::ConfigValue &setting, Mini::ConfigValue &value);

    const std::vector<Core::Error> &errors() const { return m_errors; }
    void clearErrors() { m_errors.clear(); }

private:
    void walk(const Managed::Config &schema, Mini::Config &values);
    void checkInitiator(ConfigurationType configurableBy);
    void checkOptions(const std::vector<Managed::Option> &options, const std::vector<std::string> &candidates);
    void selectRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value);
    void multiSelectRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value);
    void structureRule(const Managed::ConfigValue &setting, Mini::ConfigValue &value);
    std::string pathText() const;
    void fail(Core::ErrorCode code, std::string message);

    Initiator m_initiator = Initiator::User;
    std::vector<Core::Error> m_errors;
    std::vector<std::string> m_path;
};

} // namespace Setguard::Types
