#pragma once

#include "validator/ISubValidator.h"

#include <string>

namespace Validator {

/// A content validator of a validation run: chooses its entries and runs whole-package checks
/// once after the last one.
class IValidator : public ISubValidator {
public:
    using ISubValidator::ISubValidator;
    ~IValidator() override = default;

    virtual bool accepts(const std::string &packagePath, const std::string &localFile) = 0;
    virtual void finish() = 0;
};

} // namespace Validator
