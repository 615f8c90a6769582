#pragma once

#include "embedtab.h"

#include "support/TempDir.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>

namespace TabTest {

/// The tab type that the tests' QML creates: a page tab with the action list.
class ActionListTab : public EmbedTab {
    Q_OBJECT
public:
    explicit ActionListTab(QObject *parent = nullptr)
        : EmbedTab(ActionList, parent)
    {
    }
};

/// The tab program's fixed place, where the world puts the stand-in.
inline const QString ProgramPath = QStringLiteral("/usr/libexec/ru.talvoros.EmbedTab");

/// What every test needs once per process: a private system bus that Qt's system-bus connection
/// keeps for the whole run, and (as root) a mount namespace in which the tab program's stand-in is
/// installed at its fixed path. Empty when the stand-in is in place, else what the machine refused.
std::string prepareWorld();
/// Address of the private system bus.
std::string systemBusAddress();

/// The library's log lines ("lib.embedtab"), captured from the start of each test.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    int count(const QString &text) const;
    bool contains(const QString &text) const { return count(text) > 0; }
};

/// A test of tabs that run the tab program's stand-in, configured per test.
class TabFixture : public ::testing::Test {
protected:
    // The world comes first: windows and tabs of a test's members rely on it.
    TabFixture() { prepareWorld(); }
    void SetUp() override;
    void TearDown() override;

    /// The stand-in's configuration for the next run (JSON object without "record").
    void configure(const std::string &config);
    /// The stand-in's recorded calls of one member, oldest first.
    QList<QJsonObject> calls(const QString &member) const;
    /// Waits until the stand-in recorded `count` calls of `member`; false on time-out.
    bool waitForCalls(const QString &member, int count) const;
    /// The folder of the tab's socket.
    static QString socketFolder(const EmbedTabBase &tab);
    /// Calls the stand-in's control interface on the tab's socket: sends the signal to every peer.
    static void emitFromProgram(const EmbedTabBase &tab, const QString &member, const QVariantList &arguments = {});

    TestSupport::TempDir dir{"embedtab-test"};
    LogCapture log;
};

} // namespace TabTest
