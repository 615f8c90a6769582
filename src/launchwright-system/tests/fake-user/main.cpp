// A user's runtime manager as far as the system service's caller check sees it: it owns
// "ru.zyl.Launchwright.User" as whichever user runs it and answers Control1.Start with the id.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.Control1")

public slots:
    QString Start(const QString &appId) { return appId; }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Control control;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QStringLiteral("/ru/zyl/Launchwright/Control1"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("ru.zyl.Launchwright.User")))
        return 1;
    return app.exec();
}

#include "main.moc"
