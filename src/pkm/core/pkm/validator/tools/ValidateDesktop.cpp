// pkm-validate-desktop [--colored] [--profile <name>] [--root <directory>] <package name> <file.desktop>
//
// Validates one desktop file as the desktop file of the named package, as the content validation
// of an install would, against the profile given by name (regular by default) and with the
// developer-mode switch of the root file system (PKM_ROOT_FS). The root directory stands for the
// package's extraction directory, in which the D-Bus executable is looked up (the file system
// itself by default). The findings go to standard error, the verdict ("passed" or "failed") to
// standard output. Exit status: 0 passed, 1 failed, 2 the file could not be validated.

#include "validator/Config.h"
#include "validator/ContentValidator.h"
#include "validator/Desktop.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"
#include "validator/tools/DriverVerdict.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "pkm-validate-desktop";

struct Options {
    bool colored = false;
    std::string profile = "regular";
    std::string root;
    std::vector<std::string> operands;
};

std::optional<Options> parse(const std::vector<std::string> &args)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--colored") {
            options.colored = true;
        } else if (args[i] == "--profile" && i + 1 < args.size()) {
            options.profile = args[++i];
        } else if (args[i] == "--root" && i + 1 < args.size()) {
            options.root = args[++i];
        } else if (!args[i].starts_with("--")) {
            options.operands.push_back(args[i]);
        } else {
            return std::nullopt;
        }
    }
    if (options.operands.size() != 2)
        return std::nullopt;
    return options;
}

// A run with the desktop validator alone, offered the file at the package's desktop path.
bool validate(const Options &options)
{
    const std::string &package = options.operands[0];
    const std::string &file = options.operands[1];
    const Validator::Config config(Validator::Profile::fromName(options.profile));
    const Validator::RpmMeta meta(package, "noarch", {}, {});
    Validator::ContentValidator run(config, meta, {[](const auto &facts, const auto &rules, const auto &log) {
                                        return std::make_shared<Validator::Desktop>(facts, rules, log);
                                    }});
    Validator::ContentValidator::setColored(options.colored);
    run.setRootPath(options.root);
    run.setMappings({});
    const bool fileFailed = run.validateFile(config.desktopDirectory() + package + ".desktop", file);
    const bool finishFailed = run.finish();
    return fileFailed || finishFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usage: " << kProgram
                  << " [--colored] [--profile <name>] [--root <directory>] <package name> <file.desktop>\n";
        return 2;
    }
    return Validator::reportVerdict(kProgram, [&options] { return validate(*options); });
}
