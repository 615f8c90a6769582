// The launcher's applications menu file on arbitrary bytes. The grid, complete over four installed
// applications, loads it, hides one of them and shows it again, saves, hides it once more and loads
// its own file back. Whatever the file holds: no folder lies deeper than a load reads, every
// application has at most one place, what a save writes stays within a small multiple of what was
// read and within what a load reads, and a file too large to read stays as it was. The configuration folder holds a key
// file and a FIFO for "Directory" to name; nothing here writes a key file, so a path that an input names is never
// written to.
#include "LauncherGridModel.h"
#include "ScratchFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <didizurodud-uz5/LauncherItem.h>
#include <memory>
#include <sys/stat.h>

namespace {

// The folder of the applications and of the configuration, and the grid over them, made once for
// the whole run.
struct Scratch {
    QString root;
    QString hidden;
    std::unique_ptr<LauncherGridModel> grid;

    Scratch()
    {
        root = makeScratchFolder("launcher-menu-fuzz");
        const QByteArray folder = QFile::encodeName(root);
        qputenv("XDG_DATA_DIRS", folder + "/usr");
        qputenv("XDG_DATA_HOME", folder + "/home");
        qputenv("XDG_CONFIG_HOME", folder + "/config");
        for (const char *name : {"App1", "App2", "App3", "App4"}) {
            write(QStringLiteral("/usr/applications/%1.desktop").arg(QLatin1String(name)),
                  QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=true\n");
        }
        hidden = root + QStringLiteral("/usr/applications/App4.desktop");
        write(QStringLiteral("/config/glimmark/Key.directory"), "[Desktop Entry]\nIcon=icon-key\n");
        const QByteArray fifo = folder + "/config/glimmark/fifo.directory";
        if (::mkfifo(fifo.constData(), 0600) != 0)
            std::abort();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // One grid for the run: the launcher model reads the applications and watches their folder
        // once, and each input's last step empties what the grid remembers.
        grid = std::make_unique<LauncherGridModel>();
        grid->classBegin();
        grid->componentComplete();
    }

    void write(const QString &relative, const QByteArray &content) const
    {
        const QString path = root + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            std::abort();
    }
};

const Scratch &scratch()
{
    static int argc = 1;
    static char name[] = "fuzz-launcher-menu";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static const Scratch folder;
    return folder;
}

// Walks the folders, aborting on one deeper than a load reads or on an application listed twice.
void check(const LauncherGridModelItem &folder, int depth, QSet<QObject *> &placed)
{
    if (depth > LauncherGridModel::MaxMenuDepth)
        std::abort();
    for (QObject *object : folder.getList()) {
        if (auto *sub = qobject_cast<LauncherGridModelItem *>(object))
            check(*sub, depth + 1, placed);
        else if (placed.contains(object))
            std::abort();
        else
            placed.insert(object);
    }
}

void check(const LauncherGridModel &grid)
{
    QSet<QObject *> placed;
    check(grid, 1, placed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Scratch &folder = scratch();
    LauncherGridModel &grid = *folder.grid;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    folder.write(QStringLiteral("/config/glimmark/applications.menu"), input);
    grid.load();
    check(grid);
    grid.setHiddenApplications({folder.hidden});
    grid.setHiddenApplications({});
    grid.save();
    // Each entry of the file read comes out as a few indented lines at most, and a file too large
    // to read is not written over; nothing a save writes is larger than a load reads.
    const qint64 written = QFileInfo(grid.menuFilePath()).size();
    if (static_cast<qint64>(size) > LauncherGridModel::MaxMenuFileSize) {
        if (written != static_cast<qint64>(size))
            std::abort();
    } else if (written > qMin<qint64>(32 * static_cast<qint64>(size) + 16 * 1024, LauncherGridModel::MaxMenuFileSize)) {
        std::abort();
    }
    grid.setHiddenApplications({folder.hidden});
    grid.load();
    check(grid);
    // Shown again, the application leaves the positions that the grid remembers, which the next
    // input starts without.
    grid.setHiddenApplications({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
