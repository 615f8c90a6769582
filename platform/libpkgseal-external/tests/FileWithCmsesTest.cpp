/*
 * Checks that signatures put into an RPM package by the signing tool can be read back, and that
 * they verify only for unchanged content, the right CA and fitting certificates. SigningLab makes
 * the certificates, builds a small package and runs the signer; FileWithCmses then reads the
 * result and verifyCmses judges it. The helpers find the parts of the RPM from its raw bytes, so a
 * test can change a chosen byte or hash the signed part independently. A certificate has to be
 * made in the lab before it is used for signing.
 */
#include "SigningLab.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <PackageSignatures/SignedPartDigest.h>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <optional>
#include <sstream>

using namespace PackageSignatures;
using TestSupport::Process;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, without an error.
std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content, so tests can write one variant after another to the same path. The
// temporary stream is closed at the end of the statement, so the bytes are written out before the
// file is read again.
void writeAll(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The caller must make sure that four bytes exist at the offset, since operator[] checks no
// bounds. The bytes 00 00 01 02 give 1 * 256 + 2 = 258.
std::uint32_t bigEndian32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended into the
    // higher bits.
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

/// Where the main header starts: after the 96-byte lead and the 8-aligned signature header.
std::size_t mainHeaderOffset(const std::string &rpm)
{
    // A header opens with 16 bytes that hold the entry count at offset 8 and the data size at 12;
    // the 16-byte entries and the data follow. Five entries and 100 data bytes make 16 + 80 + 100
    // = 196.
    const std::size_t signatureSize = 16 + 16 * bigEndian32(rpm, 96 + 8) + bigEndian32(rpm, 96 + 12);
    // In that example 196 is padded to 200, so the main header starts at 96 + 200 = 296.
    return 96 + (signatureSize + 7) / 8 * 8;
}

/// The digest of a file's bytes streamed in pieces of the given size.
std::optional<SignedPartDigest::Value> streamedDigest(const std::string &content, std::size_t piece)
{
    SignedPartDigest digest;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(content.data());
    // The piece size must not be zero, or the loop would not advance. Ten bytes in pieces of 4 go
    // in as 4, 4 and 2.
    for (std::size_t at = 0; at < content.size(); at += piece)
        digest.update(bytes + at, std::min(piece, content.size() - at));
    return digest.finish();
}

// The buffer has room for the largest digest OpenSSL knows and is cut to the 32 bytes SHA-256
// writes, so that comparing it with another digest also compares the lengths.
Bytes sha256(const std::string &bytes)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    digest.resize(length);
    return digest;
}

/// One line per file of the header's file list.
std::vector<std::string> query(const fs::path &package, const std::string &format)
{
    // The exit code is not looked at, so a failed query shows up as missing lines in the caller's
    // checks.
    const auto result = Process::run({"rpm", "-qp", "--qf", format, package.string()});
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    // Empty lines are kept. The IMA test needs them, because a file without a digest must still
    // hold its place in the list.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two digits make one byte, so "0aff" becomes 0a ff. A single digit left at the end is dropped,
// and stoi throws if a pair does not start with a hex digit.
Bytes fromHex(const std::string &hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// Whether an IMA format-2 value holds a signature of the digest by the certificate's key.
bool imaSignatureHolds(const Bytes &value, const Bytes &digest, const Certificate &signer)
{
    // Nine bytes come before the signature: three for format and hash, four of the key id and two
    // for the length. The check keeps the iterator below within the value.
    if (value.size() < 9)
        return false;
    const Bytes signature(value.begin() + 9, value.end());
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(X509_get0_pubkey(signer.x509()), nullptr);
    // The calls build on each other, so the chain stops at the first that fails. The input is
    // already a digest and is not hashed again; naming SHA-256 tells OpenSSL which hash the
    // signature was made for. Errors may be negative, hence the comparison with 1.
    const bool holds = EVP_PKEY_verify_init(context) == 1 &&
                       EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
                       EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    // Reached on success and failure alike, since the chain above does not return early. The
    // public key is borrowed from the certificate and must not be freed.
    EVP_PKEY_CTX_free(context);
    return holds;
}

// GoogleTest builds a new fixture for each test, so packages signed or damaged in one test do not
// reach the next.
class SignedPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second argument is the kind of certificate. Verification expects a kind that fits
        // the role, as the wrong-group test shows.
        lab.make("developer", "regular");
        lab.make("source", "source");
    }

    SigningLab lab;
};

} // namespace

TEST_F(SignedPackage, DeveloperAndSourceSignaturesVerify)
{
    const auto file = FileWithCmses::fromPath(lab.sign("developer", "source").string());
    ASSERT_TRUE(file);
    // Stops the test here if the count is off, because the lines below index into the list.
    ASSERT_EQ(file->cmses().size(), 2u);
    EXPECT_EQ(file->cmses()[0].role(), CmsRole::Developer);
    EXPECT_EQ(file->cmses()[1].role(), CmsRole::Source);
    EXPECT_TRUE(file->verifyCmses(lab.caPath()));

    // The two lookups pick a signature out of the list by its role; the client lookup returns the
    // source signature here.
    const auto developer = developerCmsFromVector(file->cmses());
    const auto source = clientCmsFromVector(file->cmses());
    ASSERT_TRUE(developer && developer->certificate());
    ASSERT_TRUE(source && source->certificate());
    EXPECT_EQ(*developer->certificate(), Certificate::readCertificateFromFile(lab.certificate("developer")));
    EXPECT_EQ(source->certificate()->subject(), "CN=source,O=Pkgseal test");
    // No earlier keys were passed to the signer, so the rotation chain has nothing to list.
    EXPECT_TRUE(developer->rotationChain().previousKeyids().empty());
}

// Signing must leave a file that the standard tools accept. It is signed with IMA signatures too,
// so the package carries the additional data while they read it.
TEST_F(SignedPackage, RpmToolsStillReadTheSignedFile)
{
    const fs::path signedFile = lab.sign("developer", "source", {"--ima"});
    EXPECT_EQ(query(signedFile, "%{NAME}-%{VERSION}-%{RELEASE}\n"), std::vector<std::string>{"hello-1.0-3"});
    const auto check = Process::run({"rpm", "-K", signedFile.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    const auto archive = Process::run({"rpm2cpio", signedFile.string()});
    ASSERT_EQ(archive.exitCode, 0) << archive.err;
    TestSupport::ProcessOptions extract;
    // The archive goes to cpio through standard input, and cpio lists the names without unpacking
    // them.
    extract.input = archive.out;
    const auto listing = Process::run({"cpio", "-it", "--quiet"}, extract);
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "./usr/bin/hello\n./usr/share/hello\n./usr/share/hello/data.txt\n./usr/share/hello/link.txt\n");
}

TEST_F(SignedPackage, AnyChangedByteOfHeaderOrPayloadFailsVerification)
{
    const fs::path signedFile = lab.sign("developer", "source");
    const std::string original = readAll(signedFile);
    const std::size_t header = mainHeaderOffset(original);
    // The payload follows the main header directly: unlike the signature header, this one is not
    // padded to a multiple of 8.
    const std::size_t payload =
        header + 16 + 16 * bigEndian32(original, header + 8) + bigEndian32(original, header + 12);
    ASSERT_LT(payload, original.size());

    const std::vector<std::pair<std::string, std::size_t>> positions{
        {"header magic", header},
        {"header index", header + 20},
        {"header data", payload - 1},
        {"payload start", payload},
        {"payload middle", (payload + original.size()) / 2},
        {"last byte", original.size() - 1},
    };
    // Starts from the original bytes each time, so exactly one bit differs from the signed file.
    for (const auto &[name, position] : positions) {
        SCOPED_TRACE(name);
        std::string changed = original;
        changed[position] = static_cast<char>(changed[position] ^ 0x01);
        writeAll(signedFile, changed);
        const auto file = FileWithCmses::fromPath(signedFile.string());
        // Both outcomes count as a refusal: the damaged file cannot be read at all, or it is read
        // and does not verify.
        EXPECT_FALSE(file && file->verifyCmses(lab.caPath()));
        // The signature header is untouched, so the stream still finds the signed part and must
        // give a digest. Verification with that digest has to fail just as reading the file does.
        const auto streamed = streamedDigest(changed, 4096);
        ASSERT_TRUE(streamed);
        EXPECT_FALSE(file && file->verifyCmses(lab.caPath(), *streamed));
    }
    // The signed part runs to the end of the file, so a byte added behind the payload must break
    // the signature as well.
    writeAll(signedFile, original + "x");
    const auto appended = FileWithCmses::fromPath(signedFile.string());
    EXPECT_FALSE(appended && appended->verifyCmses(lab.caPath()));
    EXPECT_FALSE(appended && appended->verifyCmses(lab.caPath(), *streamedDigest(original + "x", 4096)));
}

TEST_F(SignedPackage, DigestStreamedInAnyPiecesIsTheSignedPartsDigest)
{
    const fs::path signedFile = lab.sign("developer", "source");
    const std::string content = readAll(signedFile);
    const auto file = FileWithCmses::fromPath(signedFile.string());
    ASSERT_TRUE(file);
    // Pieces that end inside the lead, inside the signature header's sizes, at the signed part's
    // start and past it.
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(100), mainHeaderOffset(content),
                                    std::size_t(65536), content.size()}) {
        SCOPED_TRACE(piece);
        const auto streamed = streamedDigest(content, piece);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->offset, mainHeaderOffset(content));
        // The expected digest is computed apart from the class, over everything from the main
        // header to the end of the file.
        EXPECT_EQ(streamed->digest, sha256(content.substr(mainHeaderOffset(content))));
        EXPECT_TRUE(file->verifyCmses(lab.caPath(), *streamed));
    }
    // 100 bytes end four bytes into the signature header, before its sizes are known. The next
    // case stops one byte short of the main header. Neither reaches the signed part, so there is
    // no digest.
    EXPECT_FALSE(streamedDigest(content.substr(0, 100), 64));
    EXPECT_FALSE(streamedDigest(content.substr(0, mainHeaderOffset(content) - 1), 64));
}

TEST_F(SignedPackage, DigestStreamedFromAnotherFileDoesNotStandForThisOne)
{
    const fs::path signedFile = lab.sign("developer", "source");
    const std::string content = readAll(signedFile);
    const auto file = FileWithCmses::fromPath(signedFile.string());
    ASSERT_TRUE(file);
    std::string other = content;
    other.back() = static_cast<char>(other.back() ^ 0x01);
    // A digest of other bytes at the same offset fails, as the file's bytes would if changed.
    const auto otherDigest = *streamedDigest(other, 4096);
    // The offset matches, so the digest is used although the file on disk is intact. The caller
    // answers for streaming the same bytes that the file holds.
    EXPECT_FALSE(file->verifyCmses(lab.caPath(), otherDigest));
    // At another offset it is not taken at all: the file itself is read, and it verifies.
    auto misplaced = otherDigest;
    misplaced.offset += 8;
    EXPECT_TRUE(file->verifyCmses(lab.caPath(), misplaced));

    const auto unsignedFile = FileWithCmses::fromPath(lab.package().string());
    ASSERT_TRUE(unsignedFile);
    // A correct digest does not make up for absent signatures.
    EXPECT_FALSE(unsignedFile->verifyCmses(lab.caPath(), *streamedDigest(readAll(lab.package()), 4096)));
}

TEST_F(SignedPackage, ChangedCmsBytesAreUnreadableOrFailVerification)
{
    const fs::path signedFile = lab.sign("developer");
    const std::string original = readAll(signedFile);
    // at(0) throws when the list is empty, so the test cannot go on without a signature.
    const Bytes der = SigningLab::cmsesOf(signedFile).at(0).toDer();
    // The search works because the encoded signature is stored in the package byte for byte. It
    // gives the place where the damage below begins.
    const std::size_t start = original.find(std::string(der.begin(), der.end()));
    ASSERT_NE(start, std::string::npos);
    // Samples bytes 0, 61, 122 and so on, which spreads the changes over the structure without a
    // signature check for each byte.
    for (std::size_t position = start; position < start + der.size(); position += 61) {
        std::string changed = original;
        changed[position] = static_cast<char>(changed[position] ^ 0x80);
        writeAll(signedFile, changed);
        const auto file = FileWithCmses::fromPath(signedFile.string());
        EXPECT_FALSE(file && file->verifyCmses(lab.caPath())) << "at CMS byte " << position - start;
    }
}

TEST_F(SignedPackage, UnsignedPackageHasNoCmsesAndDoesNotVerify)
{
    const auto file = FileWithCmses::fromPath(lab.package().string());
    // An unsigned package is still readable: the result is a file with an empty list, not the
    // missing result that a broken file gives.
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->cmses().empty());
    EXPECT_FALSE(developerCmsFromVector(file->cmses()));
    EXPECT_FALSE(clientCmsFromVector(file->cmses()));
    EXPECT_FALSE(file->verifyCmses(lab.caPath()));
}

TEST_F(SignedPackage, FilesThatAreNoPackageGiveNothing)
{
    const std::string rpm = readAll(lab.package());
    std::string hugeSignatureHeader = rpm;
    // Overwrites the data size of the signature header with 0x0fffffff, about 268 million bytes,
    // far beyond the end of this small file.
    hugeSignatureHeader.replace(96 + 12, 4, "\x0f\xff\xff\xff");
    const std::vector<std::pair<std::string, std::string>> files{
        {"text", "not an rpm\n"},
        {"empty", ""},
        {"lead only", rpm.substr(0, 96)},
        {"signature header longer than the file", hugeSignatureHeader},
        {"cut in the main header", rpm.substr(0, mainHeaderOffset(rpm) + 10)},
    };
    for (const auto &[name, content] : files) {
        SCOPED_TRACE(name);
        writeAll(lab.directory() / "broken.rpm", content);
        // Reading has to end without a result for each of these, not with an exception. The last
        // one is cut ten bytes into the main header, within its 16-byte opening.
        EXPECT_FALSE(FileWithCmses::fromPath((lab.directory() / "broken.rpm").string()));
    }
    EXPECT_FALSE(FileWithCmses::fromPath((lab.directory() / "missing.rpm").string()));
}

TEST_F(SignedPackage, WrongAuthorityFailsVerification)
{
    // A second lab has a CA of its own. Its CA file comes into being with the first certificate,
    // so make has to run before caPath is used.
    SigningLab other("other");
    other.make("developer", "regular");
    const auto file = FileWithCmses::fromPath(lab.sign("developer", "source").string());
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->verifyCmses(other.caPath()));
    // A CA file that does not exist must lead to a refusal, not to a skipped check.
    EXPECT_FALSE(file->verifyCmses((lab.directory() / "missing-ca.pem").string()));
}

TEST_F(SignedPackage, CertificateOfTheWrongGroupFailsVerification)
{
    lab.make("another-developer", "regular");
    // A source certificate signing as the developer, and a developer one signing as the source.
    for (const auto &[developer, source] :
         std::vector<std::pair<std::string, std::string>>{{"source", "source"}, {"developer", "another-developer"}}) {
        SCOPED_TRACE(developer + " and " + source);
        const auto file = FileWithCmses::fromPath(lab.sign(developer, source).string());
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->verifyCmses(lab.caPath()));
    }
}

TEST_F(SignedPackage, SigningAgainReplacesTheEarlierSignatures)
{
    lab.make("new-developer", "mdm");
    const fs::path signedFile = lab.sign("developer", "source");
    // Without --output the signer writes the result back to the given package, which already
    // carries two signatures here.
    const auto result = lab.runSigner({"--developer-cert", lab.certificate("new-developer").string(), "--developer-key",
                                       lab.key("new-developer").string(), signedFile.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto file = FileWithCmses::fromPath(signedFile.string());
    ASSERT_TRUE(file);
    // The earlier source signature is gone too, although only a developer certificate was passed
    // this time.
    ASSERT_EQ(file->cmses().size(), 1u);
    EXPECT_EQ(file->cmses()[0].certificate()->subject(), "CN=new-developer,O=Pkgseal test");
    EXPECT_TRUE(file->verifyCmses(lab.caPath()));
}

TEST_F(SignedPackage, ImaSignaturesCoverEveryRegularFileAndOnlyThem)
{
    const auto cmses = SigningLab::cmsesOf(lab.sign("developer", {}, {"--ima"}));
    ASSERT_EQ(cmses.size(), 1u);
    const Cms &developer = cmses[0];
    const auto certificate = developer.certificate();
    // The last eight hex digits are the last four bytes of the key id, which is how an IMA value
    // names its key.
    const auto keyIdTail = fromHex(certificate->keyId().substr(certificate->keyId().size() - 8));
    // The brackets make rpm repeat the format for each file. The directory and the link have no
    // digest and give empty lines.
    const auto digests = query(lab.package(), "[%{FILEDIGESTS}\n]");
    ASSERT_EQ(digests.size(), 4u); // hello, the directory, data.txt, link.txt
    for (std::size_t index = 0; index < digests.size(); ++index) {
        SCOPED_TRACE(index);
        const Bytes value = developer.fileSignature(index);
        if (digests[index].empty()) {
            EXPECT_TRUE(value.empty());
            continue;
        }
        ASSERT_GT(value.size(), 9u);
        EXPECT_EQ(Bytes(value.begin(), value.begin() + 3), (Bytes{0x03, 0x02, 0x04})); // format 2, SHA-256
        EXPECT_EQ(Bytes(value.begin() + 3, value.begin() + 7), keyIdTail);
        // The length is stored with the high byte first: 0x01 0x00 stands for 256 signature bytes.
        EXPECT_EQ(std::size_t(value[7]) << 8 | value[8], value.size() - 9);
        // The signature is checked against the digest that rpm reports for the same index, so a
        // signature stored under the wrong file would be noticed.
        EXPECT_TRUE(imaSignatureHolds(value, fromHex(digests[index]), *certificate));
        EXPECT_TRUE(developer.trustletSignature(index).empty());
    }
    // An index just past the last file gives an empty value instead of an error.
    EXPECT_TRUE(developer.fileSignature(digests.size()).empty());
}

TEST_F(SignedPackage, WithoutImaNoFileCarriesASignature)
{
    const auto cmses = SigningLab::cmsesOf(lab.sign("developer"));
    ASSERT_EQ(cmses.size(), 1u);
    for (std::size_t index = 0; index < 4; ++index)
        EXPECT_TRUE(cmses[0].fileSignature(index).empty());
}

TEST_F(SignedPackage, TrustletSignatureBelongsToTheNamedFile)
{
    // The length is given because the second byte is zero and would end a plain C string. Three
    // bytes and the eight letters make 11.
    writeAll(lab.directory() / "trustlet.bin", std::string("\x01\x00\xfftrustlet", 11));
    const auto cmses = SigningLab::cmsesOf(lab.sign(
        "developer", {}, {"--trustlet", "/usr/share/hello/data.txt=" + (lab.directory() / "trustlet.bin").string()}));
    ASSERT_EQ(cmses.size(), 1u);
    const Bytes expected{0x01, 0x00, 0xff, 't', 'r', 'u', 's', 't', 'l', 'e', 't'};
    // The path is turned into a position in the file list, where data.txt comes third and has
    // index 2.
    EXPECT_EQ(cmses[0].trustletSignature(2), expected);
    for (std::size_t index : {0u, 1u, 3u})
        EXPECT_TRUE(cmses[0].trustletSignature(index).empty());

    const auto missing = lab.runSigner({"--developer-cert", lab.certificate("developer").string(), "--developer-key",
                                        lab.key("developer").string(), "--trustlet",
                                        "/usr/bin/nothing=" + (lab.directory() / "trustlet.bin").string(), "--output",
                                        (lab.directory() / "out.rpm").string(), lab.package().string()});
    // A path that the package does not contain stops the signer. The message names it, and no
    // output file is left behind.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("/usr/bin/nothing"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(lab.directory() / "out.rpm"));
}

TEST_F(SignedPackage, SignerRefusesBadInputWithoutTouchingThePackage)
{
    const std::string before = readAll(lab.package());
    const std::string developerCert = lab.certificate("developer").string();
    const std::string developerKey = lab.key("developer").string();
    const std::string sourceKey = lab.key("source").string();
    const std::string package = lab.package().string();
    // Code 2 stands for arguments that do not fit together, such as a certificate without its key
    // or an unknown option. Code 1 stands for well-formed arguments whose input fails: a key of
    // another certificate, or a missing package.
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{"--developer-cert", developerCert, package}, 2},
        {{"--developer-cert", developerCert, "--developer-key", developerKey, "--source-cert", developerCert, package},
         2},
        {{"--developer-cert", developerCert, "--developer-key", developerKey, "--previous-cert", developerCert,
          package},
         2},
        {{"--developer-cert", developerCert, "--developer-key", developerKey, "--bogus", package}, 2},
        {{"--developer-cert", developerCert, "--developer-key", sourceKey, package}, 1},
        {{"--developer-cert", developerCert, "--developer-key", developerKey,
          (lab.directory() / "missing.rpm").string()},
         1},
    };
    for (const auto &[arguments, exitCode] : cases) {
        const auto result = lab.runSigner(arguments);
        EXPECT_EQ(result.exitCode, exitCode) << result.err;
        EXPECT_FALSE(result.err.empty());
    }
    // No --output was passed, so a signer that went ahead would have changed this very file.
    EXPECT_EQ(readAll(lab.package()), before);
}
