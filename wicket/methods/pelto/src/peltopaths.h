// The fixed places and names that the method shares with the identity service's client.
#pragma once

#include <QString>

namespace PeltoPaths {

inline const QString DesktopFile = QStringLiteral("/usr/share/applications/ru.vt_orbeline.pelto_client.desktop");
// The client's shared folder lies two levels below this root, one for the organization and one for
// the application named in the desktop file, such as /srv/shared/ru.vt_orbeline/pelto_client.
inline const QString SharedRoot = QStringLiteral("/srv/shared");
// Has no slash at its end, unlike PermissionsDirectory, so a separator must go between it and
// SocketName.
inline const QString SocketDirectory = QStringLiteral("/run/aux-auth/ru.vt_orbeline/pelto_client");
inline const QString SocketName = QStringLiteral("pelto.socket");
inline const QString ClientGroup = QStringLiteral("auth-factor");
// ClientLaunchTest expects this group as the client's only supplementary one beside the primary
// ClientGroup; where the group is missing, the supplementary list holds the primary group instead.
inline const QString SupplementaryGroups[] = {QStringLiteral("inet")};
inline const QString Firejail = QStringLiteral("/usr/bin/firejail");
// The slash at the end lets a permission name and PermissionSuffix be appended directly: "Y" in
// the installed folder gives /var/lib/kestjail/permissions/Y.permission.
inline const QString PermissionsDirectory = QStringLiteral("/etc/kestjail/permissions/");
inline const QString InstalledPermissionsDirectory = QStringLiteral("/var/lib/kestjail/permissions/");
inline const QString PermissionSuffix = QStringLiteral(".permission");
// A complete Firejail argument and not a bare path; in the command line that ClientLaunchTest
// expects it follows the profiles of the single permissions.
inline const QString BaseProfile = QStringLiteral("--profile=/etc/kestjail/permissions/Base.permission");
inline const QString DefaultPolicy = QStringLiteral("/usr/share/ru.vt_orbeline.pelto_client/policy.conf");
inline const QString CurrentPolicy = QStringLiteral("/srv/shared/ru.vt_orbeline/pelto_client/current.conf");
inline const QString MethodsDirectory = QStringLiteral("/var/lib/wicketd/methods/");
inline const QString WizardMarker = QStringLiteral(".zyl-startupwizard-usersession-done");

inline const QString ConnectionName = QStringLiteral("pelto_p2p_service");
inline const QString ClientService = QStringLiteral("ru.vt_orbeline.pelto_client");
inline const QString ClientPath = QStringLiteral("/peltoauth");
inline const QString ClientInterface = QStringLiteral("ru.vt_orbeline.pelto_auth");

inline const QString WiperService = QStringLiteral("ru.zyl.userdata.wiper");
inline const QString WiperPath = QStringLiteral("/ru/zyl/userdata/wiper");
inline const QString WiperInterface = QStringLiteral("ru.zyl.userdata.wiper");

} // namespace PeltoPaths

namespace PeltoKeys {

inline const QString MaxAttempts = QStringLiteral("max-attempts");
// Names both the user's option and the key in that user's settings file, such as 1000.conf, so a
// new spelling would no longer find counts already stored.
inline const QString Attempts = QStringLiteral("attempts");
inline const QString Certs = QStringLiteral("certs");
inline const QString DelayedDeletion = QStringLiteral("delayed-deletion");
inline const QString Password = QStringLiteral("password");
inline const QString Cert = QStringLiteral("cert");
inline const QString Pin = QStringLiteral("pin");

} // namespace PeltoKeys
