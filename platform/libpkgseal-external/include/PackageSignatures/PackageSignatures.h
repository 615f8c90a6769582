#pragma once

/// The package-signature library: CMS signatures of RPM packages, the certificates behind them, and
/// the database of installed packages' certificates.
///
/// Carriage. A package stays one RPM file. Its CMSes are binary tags of the RPM signature header:
/// tag 31801 holds the developer CMS, tag 31802 the source CMS (optional). rpm ignores signature
/// tags it does not know and its own digests do not cover the signature header, so rpm -qp, rpm -K
/// and rpm2cpio read a signed package as before. Signing rewrites the signature header as one
/// immutable region, the way rpm lays it out.
///
/// Signed part. Everything from the first byte of the main header to the end of the file: the
/// immutable main header and the compressed payload. Changing any byte of it breaks every CMS.
///
/// CMS. A DER CMS SignedData with exactly one signer, a SHA-256 (or stronger) digest, the signer's
/// certificate included, and an embedded seal manifest as content. The manifest is text, one
/// field per line, values separated by one space:
///   pkgseal-manifest 1
///   role developer|source
///   signed-part-sha256 <hex SHA-256 of the signed part>
///   file-signature <index> <hex>       "security.ima" value of the file at that index of the
///                                      header's file list (developer CMS only, optional)
///   trustlet-signature <index> <hex>   "user.TA.shdr" value of the file at that index (optional)
///   rotation-link <hex DER certificate> <hex signature>   earlier developer keys, oldest first
/// A CMS whose role differs from its tag's makes the file's signatures unreadable.
/// A CMS verifies when its signature over the manifest holds, the signer's certificate chains to
/// the authority file and is valid now, the certificate's group is that of the role (developer
/// CMS: Developer, source CMS: Source), the rotation chain holds and the manifest's digest is that
/// of the signed part.
///
/// File signatures are IMA signatures of format 2 made with the developer key over the file
/// digests that the main header lists, so they are covered by the signed part as well.
///
/// Certificates. X.509, issued by the authority file's CA. Two non-critical extensions under the
/// arc 2.25.36817507232575451494530690091200761511 hold a DER INTEGER each: ".1" the group
/// (1 developer, 3 source) and ".2" the developer subgroup (Subgroup: 1 regular, 2 antivirus,
/// 3 extended, 4 mdm, 5 auth, 6 market, 7 systemapp, 8 substitutecomponent, 9 system). The key id
/// is the subject key identifier in lower-case hex. A system developer certificate - the one the
/// platform's own packages are signed with - is a developer certificate of subgroup 9.
///
/// Rotation. A developer who replaces a key lists the earlier keys in the developer CMS, oldest
/// first. Each link holds the earlier certificate and that key's SHA-256 signature over the DER
/// of the next certificate in the chain (the current signer's for the last link). A link's key id
/// must be the SHA-1 of its public key, so no certificate can claim an earlier key it does not hold.
///
/// Database (SQLite). Per package id: its developer certificate (group 1), its source certificate
/// (group 3) when signed by a source, and its developer's earlier key ids from a rotation chain
/// that holds. Besides, a table of blacklisted key ids. Database::checkPackage answers, in this
/// order: 1 when the signatures hold no developer certificate; 6 when the developer key is
/// blacklisted; 0 for a package id not recorded; 5 when the developer key is among the earlier
/// keys recorded for the id (the developer has moved on from it); 0 when the key equals the
/// recorded one, when both the recorded and the new certificate are system developer
/// certificates and the caller says the package is a system one, or when the recorded key is among
/// the new CMS's earlier keys and the rotation chain holds; 3 otherwise.
///
/// Default paths lie below rootPath(), which follows the package manager's "PKM_ROOT_FS": the
/// authority file "etc/pkgseal/ca.pem" (defaultCaPath) and the database
/// "var/lib/pkgseal/packages.sqlite3" (Database::defaultPath).
///
/// Signing: PackageSealer (PackageSealer.h), used by the tool pkgseal-sign. The script make-test-pki
/// makes a test CA with developer and source certificates.

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Certificate.h"
#include "PackageSignatures/Cms.h"
#include "PackageSignatures/Database.h"
#include "PackageSignatures/Error.h"
#include "PackageSignatures/FileWithCmses.h"
#include "PackageSignatures/Group.h"
#include "PackageSignatures/Paths.h"
#include "PackageSignatures/RotationChain.h"
