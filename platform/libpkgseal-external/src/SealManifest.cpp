/*
 * Converts a seal manifest to text and back, one field a line, with byte values in hex.
 * serialize() writes the fields in a fixed order and the signatures by rising file index, so equal
 * manifests give equal text. parse() accepts the fields in any order but insists on the header
 * line first, on exactly one role and one digest, and on no line it doesn't know.
 */
#include "SealManifest.h"

#include "Hex.h"
#include "PackageSignatures/Error.h"

#include <charconv>
#include <vector>

namespace PackageSignatures {

namespace {

constexpr std::string_view header = "pkgseal-manifest 1";
constexpr std::size_t sha256Length = 32;

// Keeps empty parts and returns at least one, so front() is valid even for an empty line. Two
// separators in a row give an empty part between them, which changes the field count parse()
// tests. The parts are views into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The whole text must be a decimal number that fits: "12x" stops early at the x, "-1" has no
// unsigned reading, and too many digits set the error.
std::size_t parseIndex(std::string_view text)
{
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw Error("Bad file index in seal manifest: " + std::string(text));
    return index;
}

CmsRole parseRole(std::string_view text)
{
    if (text == "developer")
        return CmsRole::Developer;
    if (text == "source")
        return CmsRole::Source;
    throw Error("Unknown role in seal manifest: " + std::string(text));
}

// Keyed by the parsed number, so "1" and "01" count as the same file and the second one throws.
void addFileSignature(std::map<std::size_t, Bytes> &signatures, std::string_view index, std::string_view value)
{
    if (!signatures.emplace(parseIndex(index), Hex::decode(value)).second)
        throw Error("Seal manifest repeats the signature of file " + std::string(index));
}

void appendFileSignatures(std::string &text, std::string_view field, const std::map<std::size_t, Bytes> &signatures)
{
    for (const auto &[index, signature] : signatures)
        text.append(field).append(" ").append(std::to_string(index)).append(" ").append(Hex::encode(signature)) += '\n';
}

} // namespace

std::string SealManifest::serialize() const
{
    std::string text(header);
    text += '\n';
    text.append("role ").append(role == CmsRole::Developer ? "developer" : "source") += '\n';
    text.append("signed-part-sha256 ").append(Hex::encode(signedPartDigest)) += '\n';
    appendFileSignatures(text, "file-signature", fileSignatures);
    appendFileSignatures(text, "trustlet-signature", trustletSignatures);
    // Links are written in chain order, and parse() rebuilds the chain in line order, so these
    // lines must not be sorted.
    for (const auto &link : rotationChain.links())
        text.append("rotation-link ")
            .append(Hex::encode(link.certificate.toDer()))
            .append(" ")
            .append(Hex::encode(link.signature)) += '\n';
    return text;
}

SealManifest SealManifest::parse(std::string_view text)
{
    auto lines = split(text, '\n');
    // A final newline leaves one empty part at the end. Only that one is dropped; a further blank
    // line fails as an unexpected line.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty() || lines.front() != header)
        throw Error("Not a seal manifest");

    SealManifest manifest;
    bool hasRole = false;
    std::vector<RotationChain::Link> links;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = split(lines[i], ' ');
        const std::string_view name = fields.front();
        // A second role line fails this condition and, matching no other branch, ends in the final
        // else. Wrong field counts take the same way out.
        if (name == "role" && fields.size() == 2 && !hasRole) {
            manifest.role = parseRole(fields[1]);
            hasRole = true;
        } else if (name == "signed-part-sha256" && fields.size() == 2 && manifest.signedPartDigest.empty()) {
            manifest.signedPartDigest = Hex::decode(fields[1]);
            // The length check also guarantees that an accepted digest isn't empty, which lets
            // empty() stand for "not seen yet" in the condition above and after the loop.
            if (manifest.signedPartDigest.size() != sha256Length)
                throw Error("Seal manifest digest is not a SHA-256");
        } else if (name == "file-signature" && fields.size() == 3) {
            addFileSignature(manifest.fileSignatures, fields[1], fields[2]);
        } else if (name == "trustlet-signature" && fields.size() == 3) {
            addFileSignature(manifest.trustletSignatures, fields[1], fields[2]);
        } else if (name == "rotation-link" && fields.size() == 3) {
            const Bytes der = Hex::decode(fields[1]);
            links.push_back({Certificate::fromDer(der.data(), der.size()), Hex::decode(fields[2])});
        } else {
            // Cut to 64 characters so that a long line doesn't flood the message.
            throw Error("Unexpected line in seal manifest: " + std::string(lines[i].substr(0, 64)));
        }
    }
    // Signatures and rotation links may be absent; these two fields may not.
    if (!hasRole || manifest.signedPartDigest.empty())
        throw Error("Seal manifest lacks its role or digest");
    manifest.rotationChain = RotationChain(std::move(links));
    return manifest;
}

} // namespace PackageSignatures
