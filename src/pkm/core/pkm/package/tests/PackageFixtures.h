#pragma once

#include "support/RpmBuilder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/xattr.h>

namespace TestSupport {

inline const std::string kViewerId = "ru.example.viewer";

/// An application as a store would ship it: an ELF binary, a desktop file naming its organisation
/// and application, icons of the four sizes, a data directory with a symbolic link in its own
/// directory, a set of three hard links, a %config file and an empty file.
inline const std::string kViewerSpec = R"(
Name: ru.example.viewer
Version: 1.0
Release: 3
Summary: Viewer
License: MIT
%description
Viewer
%build
printf '#include <stdio.h>\nint main(void){puts("viewer");return 0;}\n' > viewer.c
gcc -O2 -o viewer viewer.c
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
d=%{buildroot}/usr/share/ru.example.viewer
mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/applications $d/data
install -m 0755 viewer %{buildroot}/usr/bin/ru.example.viewer
for size in 86 108 128 172; do
  install -D -m 0644 icon-$size.png %{buildroot}/usr/share/icons/hicolor/${size}x${size}/apps/ru.example.viewer.png
done
cat > %{buildroot}/usr/share/applications/ru.example.viewer.desktop <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Viewer
Icon=ru.example.viewer
Exec=/usr/bin/ru.example.viewer
X-Tuvo-Application-Type=kvarda-qt5

[X-Application]
Permissions=
OrganizationName=ru.example
ApplicationName=viewer
DESKTOP
printf 'read me\n' > $d/data/readme.txt
ln -s readme.txt $d/data/readme-link.txt
printf 'shared\n' > $d/data/shared-a
ln $d/data/shared-a $d/data/shared-b
ln $d/data/shared-a $d/data/shared-c
: > $d/data/empty
printf 'option=1\n' > $d/viewer.conf
%files
/usr/bin/ru.example.viewer
/usr/share/applications/ru.example.viewer.desktop
/usr/share/icons/hicolor/86x86/apps/ru.example.viewer.png
/usr/share/icons/hicolor/108x108/apps/ru.example.viewer.png
/usr/share/icons/hicolor/128x128/apps/ru.example.viewer.png
/usr/share/icons/hicolor/172x172/apps/ru.example.viewer.png
%dir /usr/share/ru.example.viewer
/usr/share/ru.example.viewer/data
%config /usr/share/ru.example.viewer/viewer.conf
)";

/// A noarch package with one data file and, when given, a desktop file of that content.
inline std::string smallSpec(const std::string &name, const std::optional<std::string> &desktop = {})
{
    std::string spec = "Name: " + name +
                       "\nVersion: 2.1\nRelease: 1\nSummary: Small\nLicense: MIT\nBuildArch: noarch\n"
                       "%description\nSmall\n%install\nmkdir -p %{buildroot}/usr/share/" +
                       name + "\nprintf 'data\\n' > %{buildroot}/usr/share/" + name + "/data.txt\n";
    if (desktop)
        spec += "mkdir -p %{buildroot}/usr/share/applications\ncat > %{buildroot}/usr/share/applications/" + name +
                ".desktop <<'DESKTOP'\n" + *desktop + "DESKTOP\n";
    spec += "%files\n/usr/share/" + name + "\n";
    if (desktop)
        spec += "/usr/share/applications/" + name + ".desktop\n";
    return spec;
}

/// The extended attribute of the path itself (links not followed), if it has one.
inline std::optional<std::string> extendedAttribute(const std::filesystem::path &path, const std::string &name)
{
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
}

/// Packages built once per test process (each spec text once).
inline const std::filesystem::path &builtPackage(const std::string &spec)
{
    static RpmBuilder builder;
    static std::map<std::string, std::filesystem::path> built;
    auto found = built.find(spec);
    if (found == built.end())
        found = built.emplace(spec, builder.build(spec)).first;
    return found->second;
}

} // namespace TestSupport
