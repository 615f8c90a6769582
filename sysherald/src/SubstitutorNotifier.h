#pragma once

#include <QObject>

/// Tells the user once per start whether the system runs substituted and whether the current
/// container is invalid, as soon as the notification server is present.
class SubstitutorNotifier : public QObject {
    Q_OBJECT
public:
    explicit SubstitutorNotifier(QObject *parent = nullptr);

private:
    void check();
    static bool readProperty(const QString &property, bool expected);
};
