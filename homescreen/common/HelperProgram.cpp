#include "HelperProgram.h"

#include <QDBusConnection>
#include <QDebug>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTranslator>
#include <QUrl>

#include <memory>

namespace {

const QString TranslationDirectory = QStringLiteral("/usr/share/translations");

void installTranslations(const QString &name, std::vector<std::unique_ptr<QTranslator>> &translators)
{
    auto engineering = std::make_unique<QTranslator>();
    const QString engineeringName = QStringLiteral("%1_eng_en").arg(name);
    if (engineering->load(engineeringName, TranslationDirectory)) {
        QCoreApplication::installTranslator(engineering.get());
        translators.push_back(std::move(engineering));
    } else {
        qWarning().noquote() << QStringLiteral("Can't find engineering english translation. %1").arg(engineeringName);
    }
    // Installed last, so that its texts win over the engineering ones.
    auto localised = std::make_unique<QTranslator>();
    if (localised->load(QLocale(), name, QStringLiteral("-"), TranslationDirectory)) {
        QCoreApplication::installTranslator(localised.get());
        translators.push_back(std::move(localised));
    }
}

} // namespace

int runHelperProgram(int argc, char **argv, const HelperProgram &program)
{
    QQuickWindow::setDefaultAlphaBuffer(true);
    QGuiApplication application(argc, argv);
    const QByteArray uri = program.name.toUtf8();
    program.registerTypes(uri.constData());
    QQmlApplicationEngine engine;
    std::vector<std::unique_ptr<QTranslator>> translators;
    if (program.translated)
        installTranslations(program.name, translators);
    if (program.ownsBusName)
        QDBusConnection::sessionBus().registerService(program.name);

    // A file URL: the engine reports the scene under its resolved URL, which a bare path would
    // never equal, and a scene without a root object would then leave the program running.
    const QUrl scene = QUrl::fromLocalFile(QStringLiteral("/usr/share/%1/qml/main.qml").arg(program.name));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &application,
        [scene](QObject *created, const QUrl &url) {
            if (!created && url == scene)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(scene);
    return application.exec();
}
