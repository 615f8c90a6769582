#include "caller/Sandbox.h"

namespace Caller::Sandbox {

bool isProxy(const Identity &identity, const std::string &proxyProgram)
{
    return identity.facts && !proxyProgram.empty() && identity.facts->executable == proxyProgram;
}

Identity withAnswer(Identity identity, std::optional<uid_t> uid, const std::string &exe, std::string *why)
{
    const auto refuse = [&](std::string reason) {
        if (why)
            *why = std::move(reason);
        return identity;
    };
    if (!identity.facts)
        return refuse("the proxy's process is not known");
    if (exe.empty() || exe.front() != '/')
        return refuse("the answer names no program");
    // The proxy runs as the application's user: an answer for another user is not the sandbox's.
    if (!uid || *uid != identity.credentials.uid)
        return refuse("the answer's uid is not the connection's");
    identity.sandboxedProgram = exe;
    return identity;
}

} // namespace Caller::Sandbox
