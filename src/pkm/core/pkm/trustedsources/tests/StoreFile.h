#pragma once

#include "configuration/IConfiguration.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "trustedsources/Source.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace TrustedSourcesTests {

/// The statements that make the tables of the store, as every version of the file has them.
inline const std::string CreateTables =
    "CREATE TABLE IF NOT EXISTS configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sources(keyid TEXT PRIMARY KEY,subject TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS packages(id TEXT PRIMARY KEY,source_keyid INTEGER NOT "
    "NULL,FOREIGN KEY(source_keyid) REFERENCES sources(keyid));";

/// A configuration whose every location is one given path; the store reads only its database path.
class FixedConfiguration final : public Core::IConfiguration {
public:
    explicit FixedConfiguration(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    const std::filesystem::path &pkmDatabaseDirectory() const override { return m_path; }
    const std::filesystem::path &pkmTempDirectory() const override { return m_path; }
    const std::filesystem::path &pkmHookDirectory() const override { return m_path; }
    const std::filesystem::path &trustedSourcesDatabasePath() const override { return m_path; }

private:
    std::filesystem::path m_path;
};

/// A store file in a fresh directory, with the sqlite3 program to shape and inspect it the way
/// other programs and older versions of this one do.
class StoreFile {
public:
    StoreFile()
        : m_path(m_dir / "db.sqlite3")
        , m_configuration(m_path)
    {
    }

    const std::filesystem::path &path() const { return m_path; }
    const Core::IConfiguration &configuration() const { return m_configuration; }

    /// Runs SQL through the sqlite3 program and returns its output, one "a|b" line per row.
    std::string sql(const std::string &statements) const
    {
        const auto result = TestSupport::Process::run({"sqlite3", "-batch", m_path.string(), statements});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    std::string configurationRows() const { return sql("SELECT id, data FROM configuration ORDER BY id"); }

private:
    TestSupport::TempDir m_dir{"trusted-sources"};
    std::filesystem::path m_path;
    FixedConfiguration m_configuration;
};

/// Everything written to standard output (where log records go) while `body` runs.
template <typename Body>
std::string capturedLog(Body &&body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

} // namespace TrustedSourcesTests

namespace Core::TrustedSources {

inline void PrintTo(const Source &source, std::ostream *out)
{
    *out << "{" << source.keyId << ", " << source.subject << ", [";
    for (const auto &package : source.boundPackages)
        *out << " " << package;
    *out << " ]}";
}

} // namespace Core::TrustedSources
