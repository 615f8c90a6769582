// pkm-validate-header [--colored] [--profile <name> | --subgroup <number>] <package.rpm>
//
// Runs the header validation of a package file as an install would, with the developer-mode
// switch of the root file system (PKM_ROOT_FS), against the profile given by name or by the
// developer certificate subgroup that would choose it (regular by default). The findings go to
// standard error, the verdict ("passed" or "failed") to standard output. Exit status: 0 passed,
// 1 failed, 2 the package could not be validated.

#include "validator/Config.h"
#include "validator/MetaValidator.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"
#include "validator/tools/DriverVerdict.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "pkm-validate-header";

struct Options {
    bool colored = false;
    std::optional<std::string> profile;
    std::optional<std::string> subgroup;
    std::string package;
};

std::optional<Options> parse(const std::vector<std::string> &args)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--colored") {
            options.colored = true;
        } else if (args[i] == "--profile" && i + 1 < args.size()) {
            options.profile = args[++i];
        } else if (args[i] == "--subgroup" && i + 1 < args.size()) {
            options.subgroup = args[++i];
        } else if (options.package.empty() && !args[i].starts_with("--")) {
            options.package = args[i];
        } else {
            return std::nullopt;
        }
    }
    if (options.package.empty() || (options.profile && options.subgroup))
        return std::nullopt;
    return options;
}

Validator::Profile profileOf(const Options &options)
{
    if (options.subgroup)
        return Validator::Profile::fromSubgroup(std::stoi(*options.subgroup));
    return Validator::Profile::fromName(options.profile.value_or("regular"));
}

bool validate(const Options &options)
{
    const Validator::RpmMeta meta(options.package);
    const Validator::Config config(profileOf(options));
    Validator::MetaValidator validator(config, meta);
    Validator::MetaValidator::setColored(options.colored);
    return validator.validate();
}

} // namespace

int main(int argc, char *argv[])
{
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usage: " << kProgram << " [--colored] [--profile <name> | --subgroup <number>] <package.rpm>\n";
        return 2;
    }
    return Validator::reportVerdict(kProgram, [&options] { return validate(*options); });
}
