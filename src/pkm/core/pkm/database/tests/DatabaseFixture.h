#pragma once

#include "foundation/Fs.h"
#include "database/tests/ScratchDatabase.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <vector>

namespace TestSupport {

/// An empty package database in a scratch root, with hand-made extracted packages to add to it.
class DatabaseFixture : public ::testing::Test, protected ScratchDatabase {
protected:
    using Files = std::map<std::filesystem::path, std::string>;

    static constexpr const char *kId = "ru.example.notes";

    /// What every version of the sample package carries: a program, data, a desktop file, a
    /// manifest and an integrity-daemon configuration.
    static Files standardFiles()
    {
        return {{"bin/notes", "#!/bin/sh\n"},
                {"data/notes.conf", "size=1\n"},
                {"manifest/ru.example.notes.desktop", "[Desktop Entry]\nName=Notes\n"},
                {"manifest.json", "{}\n"},
                {"seald/ru.example.notes.json", "{\"paths\": [\"/usr/share/common/ru.example/\"]}\n"}};
    }

    static Core::PKM::PackageRecord record(const std::string &subgroup = "regular")
    {
        return {{"certificate.id", "KEY1"}, {"certificate.subgroup", subgroup}};
    }

    /// A package's content as extraction leaves it in the temporary directory.
    Core::PKM::ExtractedPackage extracted(const std::string &version, const Files &files = standardFiles(),
                                          const std::string &id = kId) const
    {
        const auto directory = configuration.pkmTempDirectory() / Common::Fs::uniquePath(id + ".%%%%%%");
        for (const auto &[path, content] : files) {
            std::filesystem::create_directories((directory / path).parent_path());
            std::ofstream(directory / path) << content;
        }
        return {directory, id, version, std::string("ru.example"), std::string("notes")};
    }

    std::string readFile(const std::filesystem::path &path) const
    {
        std::ifstream in(path);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::vector<std::string> lines(const std::filesystem::path &path) const
    {
        std::vector<std::string> result;
        std::istringstream in(readFile(path));
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    std::filesystem::path versionDirectory(const std::string &version, const std::string &id = kId) const
    {
        return resolver.packageVersionedDirectory(id, version);
    }
};

} // namespace TestSupport
