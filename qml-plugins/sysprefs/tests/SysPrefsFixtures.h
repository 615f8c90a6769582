#pragma once

#include "support/OverlayMounts.h"
#include "support/TempDir.h"

#include <QAbstractItemModel>
#include <QByteArray>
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
