// launcher-grid-bench: the launcher's grid over the applications of the XDG data directories, filled
// and its applications menu file written, as scripts/bench-qml times it. Prints the grid's entries.
#include "LauncherGridModel.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LauncherGridModel grid;
    grid.classBegin();
    grid.componentComplete();
    grid.save();
    if (!QFile::exists(grid.menuFilePath())) {
        std::fprintf(stderr, "no menu file at %s\n", qPrintable(grid.menuFilePath()));
        return 1;
    }
    std::printf("%d\n", grid.rowCount());
    return 0;
}
