#pragma once

#include <QJsonObject>
#include <QObject>

namespace Core {

/// The file's content in memory and its deferred write.
class UserSettingsPrivate : public QObject {
    Q_OBJECT
public:
    UserSettingsPrivate();
    ~UserSettingsPrivate() override;

    static QString filePath();
    void markDirty();
    Q_INVOKABLE void saveIfDirty();

    QJsonObject json;
    bool dirty = false;

private:
    void readFile();
    void writeFile();
};

} // namespace Core
