#pragma once

#include "package/Mapping.h"
#include "validator/Config.h"
#include "validator/Logger.h"
#include "validator/Message.h"
#include "validator/RpmMeta.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

/// One message that a check is expected to log: its set, id and arguments.
struct Finding {
    Validator::MessageBuilder set;
    unsigned id;
    std::vector<std::string> args = {};
};

/// What the log prints for these findings, in this order.
std::string printed(const std::vector<Finding> &findings);

/// A group of a desktop file: its lines ("Key=value") with keys replaced, added (a key they lack) or
/// dropped ("Key" alone) by the changes.
std::string desktopGroup(const std::string &name, std::vector<std::string> lines,
                         const std::vector<std::string> &changes);

/// A valid "Desktop Entry" group of package org.example.app, changed as desktopGroup does.
std::string mainGroup(const std::vector<std::string> &changes = {});

/// A valid sandbox group "X-Application" of package org.example.app, changed as desktopGroup does.
std::string sandboxGroup(const std::vector<std::string> &changes = {});

/// Runs desktop checks on desktop files written by a test, in a scratch root with validation
/// enabled, and gives what they print to standard error. One object is one validation run: the
/// log and its flags carry over from one call to the next.
class DesktopChecks {
public:
    explicit DesktopChecks(const std::string &package = "org.example.app", const std::string &profile = "regular");
    /// Facts of a real package file, for the rules on its Requires.
    DesktopChecks(const Validator::RpmMeta &meta, const std::string &profile);

    /// Runs one section validator on the desktop text.
    template <typename Section>
    std::string run(const std::string &text)
    {
        Section section(m_meta, m_config, m_logger);
        const auto file = put(desktopPath(), text);
        return capturedStderr([&] { section.validate(desktopPath(), file); });
    }

    /// Runs a desktop validator as a validation run does: offers it each payload path (written
    /// with put) with its copy under the extraction directory, then finishes it.
    std::string runDesktop(const std::vector<std::string> &packagePaths,
                           const std::vector<Core::PKM::Mapping> &mappings = {});

    /// Writes a payload file under the extraction directory; gives the written copy's path.
    std::string put(const std::string &packagePath, const std::string &content = "x") const;
    /// The written copy of a payload path.
    std::string localFileOf(const std::string &packagePath) const;
    /// The desktop file's path as the package names it.
    std::string desktopPath() const;

    const std::shared_ptr<Validator::RpmMeta> &meta() const { return m_meta; }
    const std::shared_ptr<Validator::Config> &config() const { return m_config; }
    Validator::Logger &logger() const { return *m_logger; }
    const std::shared_ptr<Validator::Logger> &sharedLogger() const { return m_logger; }
    /// The directory the package is extracted into.
    const std::filesystem::path &extracted() const { return m_extracted.path(); }

private:
    ValidationRoot m_root;
    TempDir m_extracted{"talvor-extracted"};
    std::shared_ptr<Validator::RpmMeta> m_meta;
    std::shared_ptr<Validator::Config> m_config;
    std::shared_ptr<Validator::Logger> m_logger = std::make_shared<Validator::Logger>();
};

} // namespace TestSupport
