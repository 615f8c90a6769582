/*
 * Checks a package's manifest in a single pass: the file is parsed into a JSON object, its keys
 * are matched against a fixed table, and its minimal OS versions are compared with the running OS.
 * Version texts become lists of numbers, so that 4.10 ranks above 4.9. An empty list marks a text
 * that is no version, and the compatibility test relies on that. Apart from the messages it logs,
 * `validate` leaves no result for `finish`.
 */
#include "validator/Manifest.h"

#include "foundation/Rpm.h"
#include "validator/BoundedJson.h"
#include "validator/messages/ManifestMessages.h"

#include <boost/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

namespace Validator {
namespace {

namespace json = boost::json;

// These are the ids handed to `Messages::manifest`, so the numbers must agree with that message
// set.
enum ManifestMessage : unsigned {
    InvalidJson = 0,
    UnknownKey = 1,
    WrongType = 2,
    MissingMinOsVersion = 3,
    InvalidMinOsVersion = 4,
    IncompatibleOsVersion = 5,
};

constexpr std::int64_t kMaxVersionPart = std::numeric_limits<std::int32_t>::max();

// The keys a manifest may hold; "minOSVersion" has two accepted shapes and is judged on its own.
const std::unordered_map<std::string, std::optional<json::kind>> &manifestKeys()
{
    // An empty kind switches off the type check in `validate` for that key.
    static const std::unordered_map<std::string, std::optional<json::kind>> keys = {
        {"keepMediaActiveInBackground", json::kind::bool_},
        {"minOSVersion", std::nullopt},
    };
    return keys;
}

std::optional<std::int64_t> parsePart(const std::string &part)
{
    if (part.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the value far from 64-bit overflow, however long the text
        // is. Leading zeros pass, so "007" gives 7.
        if (value > kMaxVersionPart)
            return std::nullopt;
    }
    return value;
}

// Duplicate keys keep the last value (the JSON library's way), so each key is judged once.
std::optional<json::object> readObject(const std::string &file)
{
    // An unreadable file, a syntax error and a top level that is no object all give the same empty
    // result, which `validate` reports as `InvalidJson`.
    const auto text = BoundedJson::read(file);
    if (!text)
        return std::nullopt;
    json::parse_options options;
    options.max_depth = BoundedJson::maxDepth;
    boost::system::error_code error;
    json::value document = json::parse(*text, error, {}, options);
    if (error || !document.is_object())
        return std::nullopt;
    return std::move(document.as_object());
}

// Nothing when the value is no string or list of strings.
std::optional<std::vector<std::string>> versionTexts(const json::value &value)
{
    if (value.is_string())
        return std::vector<std::string>{std::string(value.get_string())};
    if (!value.is_array())
        return std::nullopt;
    // An empty array passes as an empty list; `isOsVersionCompatible` then refuses it, so it is
    // reported as incompatible, not as invalid.
    std::vector<std::string> texts;
    for (const json::value &element : value.get_array()) {
        if (!element.is_string())
            return std::nullopt;
        texts.emplace_back(element.get_string());
    }
    return texts;
}

// The top of the release line that a lower minimal version opens: 4.0.2 gives 4.1. A one-part
// version has no such line and admits nothing below the highest minimal version.
std::optional<Version> releaseCeiling(const Version &version)
{
    // The guard also keeps `back` below from being called on an empty list. With two parts, 4.5
    // gives 5.
    if (version.size() < 2)
        return std::nullopt;
    Version ceiling(version.begin(), version.end() - 1);
    ++ceiling.back();
    return ceiling;
}

} // namespace

Version parseVersion(const std::string &text)
{
    Version version;
    std::string::size_type start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = parsePart(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // One bad part voids the whole text: "4..1" and "4." both fail on an empty part.
        if (!part)
            return {};
        version.push_back(*part);
        if (dot == std::string::npos)
            return version;
        start = dot + 1;
    }
}

int compareVersions(const Version &a, const Version &b)
{
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (left != a.end() && right != b.end())
        return *left < *right ? -1 : 1;
    // Here one list begins with the other, so length decides: 4.0 against 4.0.2 gives 2 - 3 = -1.
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool isOsVersionCompatible(const std::string &osVersion, const std::vector<std::string> &minimalVersions)
{
    // An unparsable OS version becomes the empty list, which ranks below every valid minimum, so
    // the result is false.
    const Version os = parseVersion(osVersion);
    if (minimalVersions.empty())
        return false;
    std::vector<Version> minimal;
    for (const std::string &text : minimalVersions) {
        minimal.push_back(parseVersion(text));
        // A single unparsable minimum refuses the whole list, even if another entry would admit
        // the OS.
        if (minimal.back().empty())
            return false;
    }
    // Highest first, so that `front` is the open-ended minimum and the loop below sees only the
    // bounded ones.
    std::sort(minimal.begin(), minimal.end(),
              [](const Version &a, const Version &b) { return compareVersions(a, b) > 0; });
    if (compareVersions(os, minimal.front()) >= 0)
        return true;
    for (auto version = minimal.begin() + 1; version != minimal.end(); ++version) {
        if (compareVersions(os, *version) < 0)
            continue;
        // With minimums 5.1 and 4.0.2, OS 4.0.9 is admitted because it lies between 4.0.2 and the
        // ceiling 4.1. OS 4.1.0 is refused: it ranks above 4.1, being longer, and is still below
        // 5.1.
        const auto ceiling = releaseCeiling(*version);
        if (ceiling && compareVersions(os, *ceiling) < 0)
            return true;
    }
    return false;
}

Manifest::Manifest(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger)
    : IValidator(std::move(meta), std::move(config), std::move(logger))
{
}

bool Manifest::accepts(const std::string &packagePath, const std::string &)
{
    return packagePath == "/manifest.json";
}

void Manifest::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    const auto manifest = readObject(m_localFile);
    if (!manifest) {
        m_logger->log<Messages::manifest>(InvalidJson);
        return;
    }
    // Key faults are logged without stopping, so one run can report several of them as well as a
    // version problem.
    for (const auto &member : *manifest) {
        const auto key = manifestKeys().find(std::string(member.key()));
        if (key == manifestKeys().end())
            m_logger->log<Messages::manifest>(UnknownKey, {member.key()});
        else if (key->second && *key->second != member.value().kind())
            m_logger->log<Messages::manifest>(WrongType, {member.key()});
    }
    const json::value *minOsVersion = manifest->if_contains("minOSVersion");
    // An explicit null counts as a missing key, not as a value of the wrong shape.
    if (!minOsVersion || minOsVersion->is_null()) {
        m_logger->log<Messages::manifest>(MissingMinOsVersion);
        return;
    }
    const auto texts = versionTexts(*minOsVersion);
    if (!texts) {
        m_logger->log<Messages::manifest>(InvalidMinOsVersion);
        return;
    }
    if (!isOsVersionCompatible(Common::Rpm::osVersion(), *texts))
        m_logger->log<Messages::manifest>(IncompatibleOsVersion);
}

// Nothing is left to judge here; a package without a manifest entry therefore draws no message
// from this validator.
void Manifest::finish()
{
}

} // namespace Validator
