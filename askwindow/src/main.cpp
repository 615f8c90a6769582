// ru.talvoros.askwindow: the window prompt service, or the connection selector when started as
// ru.talvoros.connection-selector.
#include "AskWindowManager.h"

#include <KestraneHomescreenUserAgent/ConnectionAgent.h>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <mdeclarativecache5/MDeclarativeCache.h>
#include <memory>

namespace {

const QString DataDirectory = QStringLiteral("/usr/share/ru.talvoros.askwindow");
const QString TranslationDirectory = QStringLiteral("/usr/share/translations");
const QString Catalogue = QStringLiteral("ru.talvoros.askwindow");

// The name the program was started under selects the mode. Only the last path component counts, so
// "/usr/bin/ru.talvoros.connection-selector" matches.
bool isConnectionSelector(int argc, char **argv)
{
    return argc >= 1 &&
           QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String("ru.talvoros.connection-selector");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication *application = MDeclarativeCache::qApplication(argc, argv);
    QQuickView *view = MDeclarativeCache::qQuickView();
    QQmlEngine *engine = view->engine();

    auto engineering = std::make_unique<QTranslator>();
    if (engineering->load(Catalogue + QStringLiteral("_eng_en"), TranslationDirectory))
        QCoreApplication::installTranslator(engineering.get());
    auto localized = std::make_unique<QTranslator>();
    // For a German locale this looks for a catalogue such as "ru.talvoros.askwindow-de". Qt asks
    // the translator installed last first, so localized texts win and the engineering English
    // fills the gaps.
    if (localized->load(QLocale(), Catalogue, QStringLiteral("-"), TranslationDirectory))
        QCoreApplication::installTranslator(localized.get());

    QString qmlFile;
    if (isConnectionSelector(argc, argv)) {
        qmlFile = DataDirectory + QStringLiteral("/qml/connectivity/ConnectionSelector.qml");
        qmlRegisterType<Kestrane::Homescreen::UserAgent::ConnectionAgent>("Kestrane.Homescreen.UserAgent", 1, 0,
                                                                          "HomescreenConnectionAgent");
    } else {
        qmlFile = DataDirectory + QStringLiteral("/qml/main.qml");
        // The service must outlive its windows, or closing one prompt could end the process; the
        // manager quits it when idle instead.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Nothing in main creates the manager. The type has to be registered before the document
        // is loaded so that QML can do so.
        qmlRegisterType<AskWindowManager>("com.vinta.askwindow", 0, 1, "AskWindowManager");
    }
    // A quit request from QML only emits a signal on the engine, and has no effect unless it is
    // connected.
    QObject::connect(engine, &QQmlEngine::quit, application, &QCoreApplication::quit);

    const QUrl url = QUrl::fromLocalFile(qmlFile);
    auto component = std::make_unique<QQmlComponent>(engine, url);
    QObject *root = component->beginCreate(engine->rootContext());
    if (!root) {
        qWarning("Unable to construct the user agent UI %s\n%s", url.toString().toLocal8Bit().constData(),
                 component->errorString().toLocal8Bit().constData());
        return 1;
    }
    // Creation is split in two so that a root window can supply the incubation controller before
    // the document is completed; objects created asynchronously are then built in step with its
    // rendering.
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        engine->setIncubationController(window->incubationController());
    component->completeCreate();

    // Even a program that shows nothing lives a while after start.
    auto hold = std::make_unique<QEventLoopLocker>();
    QTimer::singleShot(120000, [&hold] { hold.reset(); });

    const int status = QCoreApplication::exec();
    // Matters when the loop ended before the 120000 ms timer fired; after that the pointer is
    // already empty and this does nothing.
    hold.reset();
    // Teardown runs against the order of creation: the QML objects go before the view that owns
    // their engine, and the application goes last because the others still rely on it.
    delete root;
    component.reset();
    localized.reset();
    engineering.reset();
    delete view;
    delete application;
    return status;
}
