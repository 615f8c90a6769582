#pragma once

#include "caller/Credentials.h"
#include "caller/ProcessFacts.h"
#include "caller/Refusal.h"

#include <optional>
#include <string>

namespace Caller {

/// The process behind a connection: what the reporter (bus daemon or kernel) vouches for, and the
/// process's facts when they are that process's own. Facts are never lent from another process:
/// when the process with the reported id is not the one that connected, there are none.
struct Identity {
    Credentials credentials;
    std::optional<ProcessFacts> facts;
    Refusal refusal = Refusal::None;
    /// The refusal's detail, for log lines.
    std::string reason;
    /// The application's program as the sandbox's proxy named it, where the connection is the
    /// proxy's and its answer held (Sandbox::withAnswer).
    std::optional<std::string> sandboxedProgram;

    /// The program of the caller: the one the sandbox named, else the one its process runs (a script
    /// by `scripts`); empty when neither is known.
    std::string program(Scripts scripts = Scripts::AsInterpreter) const;

    /// Reads the facts of the reported process. They are refused when the process with that id
    /// started after the report (`Credentials::reportedAt`), when it changed while being read, or
    /// when its effective uid is not the reported one.
    static Identity read(const Credentials &credentials, const ReadOptions &options = {});

    /// Checks that the process these facts were read from still holds its id, as before every
    /// later use of kept facts: the same identity, or one with the facts refused.
    Identity confirmed(const ReadOptions &options = {}) const;

    /// The facts of the process's parent, for rules that name the program that ran a tool. Nobody
    /// reports the parent, so its uid is the one read; its facts are refused when the process with
    /// the parent's id started after this one (the parent ended and its id was taken).
    Identity parent(const ReadOptions &options = {}) const;
};

} // namespace Caller
