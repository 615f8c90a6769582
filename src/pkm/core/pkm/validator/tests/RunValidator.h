#pragma once

#include "validator/Config.h"
#include "validator/Logger.h"
#include "validator/RpmMeta.h"
#include "validator/tests/CapturedStderr.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ValidatorTest {

/// One payload entry as the validation run offers it: its package path and its written copy.
struct Entry {
    std::string packagePath;
    std::filesystem::path localFile;
};

/// The facts of a package of that name whose file list holds the given paths.
inline Validator::RpmMeta packageWithFiles(const std::string &name, const std::vector<std::string> &paths)
{
    std::vector<Validator::FileInfo> files;
    for (const std::string &path : paths)
        files.push_back({0100644, path, {}, "root", "root"});
    return Validator::RpmMeta(name, "noarch", paths, files);
}

/// Offers the entries to one validator as the validation run does (accepts, then validate), then
/// finishes it, and returns what its log printed.
template <typename V>
std::string runValidator(const Validator::RpmMeta &meta, const Validator::Config &config,
                         const std::vector<Entry> &entries)
{
    V validator(std::make_shared<Validator::RpmMeta>(meta), std::make_shared<Validator::Config>(config),
                std::make_shared<Validator::Logger>());
    return TestSupport::capturedStderr([&] {
        for (const Entry &entry : entries) {
            if (validator.accepts(entry.packagePath, entry.localFile.string()))
                validator.validate(entry.packagePath, entry.localFile.string());
        }
        validator.finish();
    });
}

/// The lines of the validation log in an output that other libraries also wrote to.
inline std::string loggedMessages(const std::string &output)
{
    std::istringstream in(output);
    std::string messages;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("("))
            messages += line + "\n";
    }
    return messages;
}

} // namespace ValidatorTest
