// Signs an RPM package in place (or into --output) with a developer key and, optionally, a
// source key, per-file IMA signatures, trustlet signatures and the developer's earlier keys.

#include <PackageSignatures/PackageSealer.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// The usage text is printed only for a UsageError, after the message that names the mistake.
constexpr const char *usage =
    "Usage: pkgseal-sign --developer-cert PEM --developer-key PEM\n"
    "                    [--source-cert PEM --source-key PEM]\n"
    "                    [--previous-cert PEM --previous-key PEM]...   (earlier developer keys, oldest first)\n"
    "                    [--ima] [--trustlet PAYLOAD_PATH=FILE]... [--output FILE] PACKAGE\n";

// A mistake in the command line, kept apart from failures of the signing itself: main answers it
// with the usage text and exit code 2, where other exceptions give 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An empty string means that the option was not given. Entry i of previousCerts belongs to entry i
// of previousKeys.
struct Options {
    std::string developerCert, developerKey, sourceCert, sourceKey, output, package;
    std::vector<std::string> previousCerts, previousKeys, trustlets;
    bool ima = false;
};

Options parse(const std::vector<std::string> &args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // the value as an option. With "--output", "x.rpm", "in.rpm", i goes from 0 to 1 here and
        // the loop goes on at 2. The value is taken as it stands, even when it begins with "--".
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--developer-cert")
            options.developerCert = value();
        else if (arg == "--developer-key")
            options.developerKey = value();
        else if (arg == "--source-cert")
            options.sourceCert = value();
        else if (arg == "--source-key")
            options.sourceKey = value();
        else if (arg == "--previous-cert")
            options.previousCerts.push_back(value());
        else if (arg == "--previous-key")
            options.previousKeys.push_back(value());
        else if (arg == "--trustlet")
            options.trustlets.push_back(value());
        else if (arg == "--output")
            options.output = value();
        else if (arg == "--ima")
            options.ima = true;
        else if (arg.starts_with("--") || !options.package.empty())
            throw UsageError("Unexpected argument " + arg);
        else
            options.package = arg;
    }
    // Checked after the loop because options and the package may come in any order. An option
    // given with an empty value counts as missing.
    if (options.package.empty() || options.developerCert.empty() || options.developerKey.empty())
        throw UsageError("A package, --developer-cert and --developer-key are required");
    if (options.sourceCert.empty() != options.sourceKey.empty())
        throw UsageError("--source-cert and --source-key go together");
    // Pairs are formed by order of appearance alone: certificates a, b and then keys ka, kb give a
    // with ka and b with kb.
    if (options.previousCerts.size() != options.previousKeys.size())
        throw UsageError("Every --previous-cert needs its --previous-key");
    return options;
}

// Binary mode keeps the bytes unchanged. An empty file gives empty bytes; only a file that can't
// be opened throws.
PackageSignatures::Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Couldn't read " + path);
    return PackageSignatures::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sign(const Options &options)
{
    using PackageSignatures::SigningKey;
    PackageSignatures::PackageSealer sealer(SigningKey::fromFiles(options.developerCert, options.developerKey));
    if (!options.sourceCert.empty())
        sealer.setSource(SigningKey::fromFiles(options.sourceCert, options.sourceKey));
    for (std::size_t i = 0; i < options.previousCerts.size(); ++i)
        sealer.addPreviousKey(SigningKey::fromFiles(options.previousCerts[i], options.previousKeys[i]));
    for (const auto &trustlet : options.trustlets) {
        // The first "=" separates the two, so "/a/b=c=d" means payload path "/a/b" and file "c=d".
        const auto separator = trustlet.find('=');
        if (separator == std::string::npos)
            throw UsageError("--trustlet takes PAYLOAD_PATH=FILE");
        sealer.setTrustletSignature(trustlet.substr(0, separator), readFile(trustlet.substr(separator + 1)));
    }
    sealer.setSignFiles(options.ima);
    // Comes last, once the sealer has all its keys and signatures. Without --output the package is
    // its own destination.
    sealer.seal(options.package, options.output.empty() ? options.package : options.output);
}

} // namespace

int main(int argc, char **argv)
{
    // UsageError is also a std::exception, so its handler has to stand first to be reached.
    try {
        sign(parse(std::vector<std::string>(argv + 1, argv + argc)));
        return 0;
    } catch (const UsageError &error) {
        std::cerr << "pkgseal-sign: " << error.what() << "\n" << usage;
        return 2;
    } catch (const std::exception &error) {
        std::cerr << "pkgseal-sign: " << error.what() << "\n";
        return 1;
    }
}
