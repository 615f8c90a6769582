/*
 * Supplies tests with a signed package of a small application in a chosen version. notesSpec()
 * writes the spec text, and signedNotes() builds it, signs it and keeps the path for later calls.
 */
#pragma once

#include "support/RpmBuilder.h"
#include "support/SignedRpm.h"

#include <filesystem>
#include <map>
#include <string>

namespace TestSupport {

// The spec below repeats this id as plain text, so a change has to be made in both places.
inline const std::string NotesId = "ru.example.notes";

/// An application of one program, its desktop file naming its organisation and application, its
/// four icons and a data file that tells its version.
inline std::string notesSpec(const std::string &version)
{
    // The version is inserted twice, as the package version and as the content of the data file,
    // so packages of two versions differ in their files too. It lands inside a quoted shell
    // printf, so it must hold no quote or percent sign. The icons are generated during the build:
    // each row is a filter byte and three bytes per pixel, 1 + 3 * 86 = 259 bytes for the
    // smallest.
    return R"(
Name: ru.example.notes
Version: )" +
           version +
           R"(
Release: 1
Summary: Notes
License: MIT
%description
Notes
%build
printf '#include <stdio.h>\nint main(void){puts("notes");return 0;}\n' > notes.c
gcc -O2 -o notes notes.c
python3 - <<'PNG'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
for size in (86, 108, 128, 172):
    pixels = b''.join(b'\x00' + b'\x20\x60\xa0' * size for _ in range(size))
    header = struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)
    with open(f'icon-{size}.png', 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(pixels)) + chunk(b'IEND', b''))
PNG
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/applications %{buildroot}/usr/share/ru.example.notes
install -m 0755 notes %{buildroot}/usr/bin/ru.example.notes
for size in 86 108 128 172; do
  install -D -m 0644 icon-$size.png %{buildroot}/usr/share/icons/hicolor/${size}x${size}/apps/ru.example.notes.png
done
cat > %{buildroot}/usr/share/applications/ru.example.notes.desktop <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Notes
Icon=ru.example.notes
Exec=/usr/bin/ru.example.notes
X-Tuvo-Application-Type=kvarda-qt5

[X-Application]
Permissions=
OrganizationName=ru.example
ApplicationName=notes
DESKTOP
printf ')" +
           version + R"(\n' > %{buildroot}/usr/share/ru.example.notes/version
%files
/usr/bin/ru.example.notes
/usr/share/applications/ru.example.notes.desktop
/usr/share/icons/hicolor/86x86/apps/ru.example.notes.png
/usr/share/icons/hicolor/108x108/apps/ru.example.notes.png
/usr/share/icons/hicolor/128x128/apps/ru.example.notes.png
/usr/share/icons/hicolor/172x172/apps/ru.example.notes.png
/usr/share/ru.example.notes
)";
}

/// The signed package of that version ("1.0" gives version "1.0-1"), built once per test binary.
inline const std::filesystem::path &signedNotes(const std::string &version)
{
    // Static, so the builder and the packages it made serve the whole test process.
    static RpmBuilder builder;
    static std::map<std::string, std::filesystem::path> built;
    auto found = built.find(version);
    if (found == built.end())
        found = built.emplace(version, SignedRpm(builder.build(notesSpec(version))).source().sign()).first;
    return found->second;
}

} // namespace TestSupport
