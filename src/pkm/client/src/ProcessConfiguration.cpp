/*
 * Holds one function-local static, which C++ initialises once even under concurrent calls.
 */
#include "ProcessConfiguration.h"

namespace PKM {

const Core::Configuration &processConfiguration()
{
    static const Core::Configuration configuration;
    return configuration;
}

} // namespace PKM
