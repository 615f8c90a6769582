// The identity service's client process and what the method read of the client's desktop file.
#pragma once

#include <QProcess>
#include <QString>
#include <QVector>

#include <sys/types.h>

class ChildProcess : public QProcess {
    Q_OBJECT
public:
    explicit ChildProcess(QObject *parent = nullptr);

    bool detectManifest();
    bool tryToParseManifest();
    bool parseManifest();

    uint uid = 0;
    uint gid = 0;
    QString organizationName;
    QString applicationName;
    QString execCommand;
    bool starting = false;
    bool launched = false;
    bool socketReady = false;
    QString sharedDirectory;
    QString userConfigPath;
    QString homeDirectory;
    QString desktopLinkTarget;
    bool desktopFileExists = false;
    bool desktopFileIsLink = false;
    bool manifestParsed = false;
    // The supplementary groups, looked up before the start: the child only makes system calls
    // between fork and exec.
    QVector<gid_t> supplementaryGroups;

    // A name that is safe as one component of a path below the shared root.
    static bool isSafeName(const QString &name);

protected:
    void setupChildProcess() override;
};
