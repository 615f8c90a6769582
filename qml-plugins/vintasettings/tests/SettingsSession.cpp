/*
 * Builds the surroundings the settings tests run in: one session per process with its environment
 * variables, folders of registry input, and a capture of Qt's log. The session is a function-local
 * static made by the first get(), and it gains a system bus only when asked. The capture goes
 * through a handler, a list and a saved handler at file scope, so only one MessageLog may exist at
 * a time: a second would clear the first one's messages and save collect() as its own previous
 * handler.
 */
#include "SettingsSession.h"

#include "PluginRegistry.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace SettingsTests {

namespace {

// Guards the list, because Qt calls the handler on whichever thread logs.
QMutex logMutex;
QStringList logged;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends before the message is passed on, so the previous handler never runs with
        // the mutex held.
        QMutexLocker lock(&logMutex);
        logged.append(message);
    }
    previousHandler(type, context, message);
}

} // namespace

SettingsSession &SettingsSession::get()
{
    static SettingsSession session;
    return session;
}

SettingsSession::SettingsSession()
{
    // The folder is made before the variable points to it, and the final 1 replaces a value
    // inherited from the caller's environment.
    std::filesystem::create_directories(dataHome());
    setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
}

const std::string &SettingsSession::systemBusAddress()
{
    if (!m_systemBus) {
        m_systemBus = std::make_unique<TestSupport::PrivateBus>("settings-system");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().c_str(), 1);
    }
    return m_systemBus->address();
}

std::string SettingsSession::dconf(const std::vector<std::string> &arguments) const
{
    try {
        return m_dconf.dconf(arguments);
    } catch (const std::exception &e) {
        // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with an
        // empty string.
        ADD_FAILURE() << e.what();
        return {};
    }
}

RegistryFolders::RegistryFolders()
{
    std::filesystem::create_directories(root / "entries");
}

void RegistryFolders::writeEntries(const std::string &fileName, const std::string &json) const
{
    root.write(std::filesystem::path("entries") / fileName, json);
}

void RegistryFolders::removeEntries(const std::string &fileName) const
{
    std::filesystem::remove(root / "entries" / fileName);
}

void RegistryFolders::writeBlacklist(const std::string &json) const
{
    root.write("favorites-blacklist.json", json);
}

QString RegistryFolders::blacklistFile() const
{
    return QString::fromStdString((root / "favorites-blacklist.json").string());
}

std::unique_ptr<PluginRegistry> RegistryFolders::registry() const
{
    PluginRegistry::Locations locations;
    locations.entriesDirectory = QString::fromStdString((root / "entries").string());
    locations.favoritesBlacklist = blacklistFile();
    locations.translationsDirectory = translationFixtures() + QLatin1Char('/');
    return std::make_unique<PluginRegistry>(locations, 50);
}

MessageLog::MessageLog()
{
    // Held until previousHandler is assigned: a message from another thread that enters collect()
    // meanwhile waits here, and finds the pointer set when it passes the message on.
    QMutexLocker lock(&logMutex);
    logged.clear();
    previousHandler = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previousHandler);
}

int MessageLog::count(const QString &text) const
{
    QMutexLocker lock(&logMutex);
    int found = 0;
    // A message counts once, however often the text occurs in it.
    for (const QString &message : qAsConst(logged))
        found += message.contains(text) ? 1 : 0;
    return found;
}

QStringList MessageLog::messages() const
{
    QMutexLocker lock(&logMutex);
    return logged;
}

QString translationFixtures()
{
    return QStringLiteral(VINTASETTINGS_TEST_TRANSLATIONS);
}

QString qmlModules()
{
    return QStringLiteral(VINTASETTINGS_TEST_QML_DIR);
}

} // namespace SettingsTests
