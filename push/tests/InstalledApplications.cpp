/*
 * Writes desktop files below a test's folder and points the XDG variables there, so a registry
 * created afterwards looks for applications in that folder. The variables are set while the
 * members are built, before the constructor body writes any file. More applications can be added
 * later, and a new registry is made at each request.
 */
#include "tests/InstalledApplications.h"

#include <Core/ApplicationRegistry.h>
#include <fstream>

namespace PushTest {

InstalledApplications::InstalledApplications(const std::filesystem::path &folder, const QStringList &applicationIds,
                                             const std::string &program)
    : m_dataDirectory(folder / "share")
    , m_program(program)
    , m_dataDirs("XDG_DATA_DIRS", m_dataDirectory.string())
    , m_dataHome("XDG_DATA_HOME", (folder / "home").string())
{
    std::filesystem::create_directories(m_dataDirectory / "applications");
    for (const QString &applicationId : applicationIds)
        install(applicationId);
}

void InstalledApplications::install(const QString &applicationId, const std::string &program)
{
    // Splits at the last dot: "org.example.App" gives the organization "org.example" and the name
    // "App". Without a dot the index is -1, and both fields get the whole id.
    const int dot = applicationId.lastIndexOf(QLatin1Char('.'));
    std::ofstream(m_dataDirectory / "applications" / (applicationId.toStdString() + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << applicationId.toStdString()
        << "\nExec=" << (program.empty() ? m_program : program)
        << "\n\n[X-Application]\nOrganizationName=" << applicationId.left(dot).toStdString()
        << "\nApplicationName=" << applicationId.mid(dot + 1).toStdString() << "\n";
}

QSharedPointer<Core::ApplicationRegistry> InstalledApplications::registry() const
{
    return QSharedPointer<Core::ApplicationRegistry>::create();
}

} // namespace PushTest
