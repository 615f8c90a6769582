#include "validator/messages/DesktopMessages.h"
#include "validator/messages/KestjailMessages.h"

#include "appcard/ManifestEntry.h"
#include "package/PackageMappings.h"
#include "support/SystemDesktopFiles.h"
#include "validator/DesktopGroups.h"
#include "validator/Profile.h"
#include "validator/tests/DesktopChecks.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using TestSupport::DesktopChecks;
using TestSupport::printed;

namespace {

std::string contentOf(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The printed messages, each with the lines that continue it (a line of its own starts with the
// level in parentheses).
std::vector<std::string> messagesOf(const std::string &output)
{
    std::vector<std::string> messages;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("(") || messages.empty())
            messages.push_back(line);
        else
            messages.back() += "\n" + line;
    }
    return messages;
}

// Desktop files of Debian packages, validated as the desktop file of a package named after them.
TEST(DesktopSystemFiles, GiveEachImpliedMessageOnce)
{
    const auto files = TestSupport::systemDesktopFiles();
    if (files.empty())
        GTEST_SKIP() << "no *.desktop files in /usr/share/applications on this machine";
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        DesktopChecks checks(file.stem().string());
        const auto text = contentOf(file);
        checks.put(checks.desktopPath(), text);
        const auto output = checks.runDesktop({checks.desktopPath()});

        const auto messages = messagesOf(output);
        EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()).size(), messages.size()) << output;
        EXPECT_THAT(output, Not(HasSubstr("Error while construct message")));

        const auto entry = AppCard::ManifestEntry::fromBytes(text);
        if (!entry) {
            EXPECT_EQ(output, printed({{Validator::Messages::desktop, 15}, {Validator::Messages::desktop, 0}}));
            continue;
        }
        EXPECT_TRUE(checks.logger().getFlag(Validator::Logger::DesktopFileSeen));
        if (Validator::DesktopGroups::sandboxGroupOf(*entry))
            continue;
        // No sandbox group: the sandbox rule names it, and no task or intent rule runs.
        EXPECT_THAT(output, HasSubstr(printed({{Validator::Messages::kestjail, 1}})));
        EXPECT_THAT(output, Not(HasSubstr("background task")));
        EXPECT_THAT(output, Not(HasSubstr("intent")));
    }
}

// Inputs that the fuzzer once found: the first byte picks the profile and whether the package has
// mappings, the rest is the desktop file.
TEST(DesktopSystemFiles, SurviveTheFuzzInputsThatOnceBrokeThem)
{
    const auto regressions = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions";
    for (const auto &item : std::filesystem::directory_iterator(regressions)) {
        if (!item.path().filename().string().starts_with("desktop-"))
            continue;
        SCOPED_TRACE(item.path());
        const auto input = contentOf(item.path());
        if (input.empty())
            continue;
        const auto choice = static_cast<unsigned char>(input[0]);
        DesktopChecks checks("org.example.app", Validator::Profile(choice % 8).name());
        checks.put(checks.desktopPath(), input.substr(1));
        const auto mappings = (choice & 0x80) ? Core::PKM::packageMappings("org.example.app", "KEY", "org.example",
                                                                           "app", Core::PKM::MappingKind::Payload)
                                              : std::vector<Core::PKM::Mapping>{};
        checks.runDesktop({checks.desktopPath()}, mappings);
    }
}

} // namespace
