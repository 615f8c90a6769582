#pragma once

#include <QObject>
#include <QString>

/// Asks the package system to refresh its repository metadata.
class RepositoryRefresh : public QObject {
    Q_OBJECT
    /// Whether the refresh is offered here: only on the emulator, tested at each read.
    Q_PROPERTY(bool enabled READ enabled CONSTANT)

public:
    static constexpr const char *DefaultEmulatorFile = "/etc/kestraneos-emulator";

    explicit RepositoryRefresh(QObject *parent = nullptr);
    RepositoryRefresh(const QString &emulatorFile, QObject *parent);

    bool enabled() const;

    /// Starts a forced refresh of the package cache; each call runs its own transaction.
    Q_INVOKABLE void refreshRepos();

signals:
    void reposRefreshed();
    void refreshFailed();

private:
    QString m_emulatorFile;
};
