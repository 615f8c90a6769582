#pragma once

#include "Core/ApplicationRegistry.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>

/// Temporary XDG directories (the user's and one system data directory, the user's configuration) and
/// a scratch root, with the machine's MIME database visible through a data directory of its own.
class RegistryFixture : public testing::Test {
protected:
    RegistryFixture();

    /// A desktop entry with the keys every application has, followed by the given lines.
    static std::string entry(const std::string &lines = {});

    QString userApp(const std::string &fileName, const std::string &content);
    QString systemApp(const std::string &fileName, const std::string &content);
    void writePackageFile(const std::string &applicationId, const std::string &file, const std::string &content);
    std::unique_ptr<Core::ApplicationRegistry> makeRegistry() const;
    QString mimeappsPath() const;
    std::string readMimeapps() const;

    TestSupport::TempDir dir;

private:
    TestSupport::ScopedEnv m_dataHome;
    TestSupport::ScopedEnv m_dataDirs;
    TestSupport::ScopedEnv m_configHome;
    TestSupport::ScopedEnv m_rootFs;
};
