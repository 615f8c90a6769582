#pragma once

#include "support/DconfSession.h"
#include "support/OverlayMounts.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace SysPrefsTests {

/// The user's dconf, private to the test process: made on first use, it serves every test after.
TestSupport::DconfSession &dconf();

/// A QML engine that imports modules from the build tree.
std::unique_ptr<QQmlEngine> qmlEngine();
/// Creates the document's root object; the test fails with the component's errors when it cannot.
std::unique_ptr<QObject> createQml(QQmlEngine &engine, const QByteArray &document);

/// One role's values of a model's rows, as text, for whole-column comparisons.
QStringList roleColumn(const QAbstractItemModel &model, const QByteArray &roleName);

/// A temporary folder whose files the tests name by QString paths and URLs.
class Folder : public TestSupport::TempDir {
public:
    Folder()
        : TestSupport::TempDir("sysprefs")
    {
    }
    QString file(const std::string &relative) const { return QString::fromStdString((*this / relative).string()); }
    QUrl url(const std::string &relative = {}) const { return QUrl::fromLocalFile(file(relative)); }
    void makeDirectory(const std::string &relative) const { std::filesystem::create_directories(*this / relative); }
};

/// A private bus with a connection of the test's own, which the objects under test are given.
class ServiceBus {
public:
    explicit ServiceBus(const std::string &name);
    ServiceBus(const ServiceBus &) = delete;
    ServiceBus &operator=(const ServiceBus &) = delete;
    ~ServiceBus();

    const std::string &address() const { return m_bus.address(); }
    QDBusConnection &connection() { return m_connection; }
    /// Calls a method and fails the test unless it is answered without an error.
    void call(const QDBusMessage &message);
    /// Returns once everything `service` sent before now has been handled: a later call is answered
    /// after it.
    void barrier(const QString &service);

private:
    TestSupport::PrivateBus m_bus;
    QString m_name;
    QDBusConnection m_connection;
};

/// Tests that meet the module's fixed system paths: the test process enters a mount namespace
/// whose overlays over the given folders vanish with the test. Skips unless root is allowed them.
class SystemPathsTest : public testing::Test {
protected:
    /// False, with the test marked skipped, when the overlays cannot be had: nothing may then be
    /// written below the system folders.
    bool overlay(const std::vector<std::filesystem::path> &directories);
    static void writeSystemFile(const std::filesystem::path &path, const std::string &content);

    TestSupport::OverlayMounts mounts;
};

} // namespace SysPrefsTests
