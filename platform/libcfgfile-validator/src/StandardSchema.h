#pragma once

#include <string_view>

namespace Setguard::Validator {

/// The schema that applies when a schemas directory has none of its own: schemas/configuration.xsd,
/// built in at compile time.
extern const std::string_view standardSchema;

} // namespace Setguard::Validator
