#pragma once

#include <string_view>

namespace Setguard::Core {

/// Whether the whole text is an application id: an organisation of lower-case letters, digits,
/// '.', '_' and '-', a dot, and a name that starts with a letter, '_' or '-' and goes on with
/// letters, digits, '_', '.' and '-'. Such an id is one harmless path component and one line of
/// the list file, so nothing else may reach a path or that file.
bool isApplicationId(std::string_view text);

} // namespace Setguard::Core
