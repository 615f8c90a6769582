/*
 * Runs a forced PackageKit cache refresh and turns the outcome of the transaction into two
 * signals; the feature counts as enabled when a marker file exists.
 */
#include "RepositoryRefresh.h"

#include <PackageKit/Daemon>
#include <PackageKit/Transaction>
#include <QFile>

RepositoryRefresh::RepositoryRefresh(QObject *parent)
    : RepositoryRefresh(QString::fromLatin1(DefaultEmulatorFile), parent)
{
}

RepositoryRefresh::RepositoryRefresh(const QString &emulatorFile, QObject *parent)
    : QObject(parent)
    , m_emulatorFile(emulatorFile)
{
}

bool RepositoryRefresh::enabled() const
{
    return QFile::exists(m_emulatorFile);
}

void RepositoryRefresh::refreshRepos()
{
    PackageKit::Transaction *transaction = PackageKit::Daemon::refreshCache(true);
    connect(transaction, &PackageKit::Transaction::errorCode, this, &RepositoryRefresh::refreshFailed);
    // Exits other than success emit nothing here, as errors are reported through errorCode.
    connect(transaction, &PackageKit::Transaction::finished, this, [this](PackageKit::Transaction::Exit status) {
        if (status == PackageKit::Transaction::ExitSuccess)
            emit reposRefreshed();
    });
}
