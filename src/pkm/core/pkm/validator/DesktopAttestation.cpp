/*
 * Parses the desktop file anew, compares its Attestation group with fixed tables of keys and
 * values, and logs what departs from them. The key checks run first and their answers gate the
 * value check, so values are looked at only when the set of keys is right. Since validate returns
 * nothing, the outcome shows only in the log. A file that does not parse or has no such group is
 * passed over silently.
 */
#include "validator/DesktopAttestation.h"

#include "appcard/ManifestEntry.h"
#include "validator/messages/AttestationMessages.h"

#include <map>
#include <set>

namespace Validator {
namespace {

constexpr const char *kAttestationGroup = "Attestation";

enum AttestationMessage : unsigned {
    AttestationKeyInvalid = 0,
    AttestationValueInvalid = 1,
    KeyMissing = 2,
};

const std::set<std::string> &requiredAttestationKeys()
{
    static const std::set<std::string> keys = {"ActionOnBadAttestation"};
    return keys;
}

const std::set<std::string> &allowedAttestationKeys()
{
    static const std::set<std::string> keys = {"ActionOnBadAttestation"};
    return keys;
}

const std::map<std::string, std::set<std::string>> &attestationValues()
{
    static const std::map<std::string, std::set<std::string>> values = {
        {"ActionOnBadAttestation", {"None", "RemoveAll"}},
    };
    return values;
}

} // namespace

DesktopAttestation::DesktopAttestation(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config,
                                       std::shared_ptr<Logger> logger)
    : ISubValidator(std::move(meta), std::move(config), std::move(logger))
{
}

void DesktopAttestation::validate(const std::string &packagePath, const std::string &localFile)
{
    remember(packagePath, localFile);
    const auto entry = AppCard::ManifestEntry::fromFilename(localFile);
    if (!entry || !entry->containsGroup(kAttestationGroup))
        return;
    const auto keys = entry->groupKeys(kAttestationGroup);
    // A missing required key ends the check before unknown keys are looked at. A group holding
    // only "Foo" logs KeyMissing for ActionOnBadAttestation and nothing about "Foo".
    if (!checkRequiredKeys(keys) || !checkAllowedKeys(keys))
        return;
    for (const auto &key : keys)
        checkValue(key, entry->value(kAttestationGroup, key));
}

bool DesktopAttestation::checkRequiredKeys(const std::vector<std::string> &keys)
{
    const std::set<std::string> present(keys.begin(), keys.end());
    bool clean = true;
    for (const auto &key : requiredAttestationKeys()) {
        if (present.contains(key))
            continue;
        m_logger->log<Messages::attestation>(KeyMissing, {key, kAttestationGroup});
        clean = false;
    }
    return clean;
}

bool DesktopAttestation::checkAllowedKeys(const std::vector<std::string> &keys)
{
    // The set drops duplicates, so a repeated unknown key is logged once.
    const std::set<std::string> present(keys.begin(), keys.end());
    bool clean = true;
    for (const auto &key : present) {
        if (allowedAttestationKeys().contains(key))
            continue;
        m_logger->log<Messages::attestation>(AttestationKeyInvalid, {key, kAttestationGroup});
        clean = false;
    }
    return clean;
}

void DesktopAttestation::checkValue(const std::string &key, const std::string &value)
{
    // A key without an entry in attestationValues fails here whatever its value, so a key added to
    // the allowed set needs its values added to that map too.
    const auto allowed = attestationValues().find(key);
    if (allowed != attestationValues().end() && allowed->second.contains(value))
        return;
    m_logger->log<Messages::attestation>(AttestationValueInvalid, {value, key});
}

} // namespace Validator
