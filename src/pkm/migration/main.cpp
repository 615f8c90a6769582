// pkm-migration-launcher: brings packages of the RPM-only scheme into the package manager's layout
// once, before the package-manager daemon works on the package database. Arguments are ignored;
// the outcome of each step is told only in log lines, and the exit status is always 0.

#include "MigrationSteps.h"

#include "configuration/Configuration.h"

int main()
{
    const Core::Configuration configuration;
    Core::PKM::runMigrations(Core::PKM::migrationSteps(), configuration);
    return 0;
}
