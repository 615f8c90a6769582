#include "validator/ContentValidator.h"
#include "validator/Profile.h"
#include "validator/messages/DesktopMessages.h"
#include "validator/messages/KestjailMessages.h"

#include "common/RpmExtractFileIterator.h"
#include "support/RpmBuilder.h"
#include "validator/tests/DesktopChecks.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Common::Rpm::ExtractFileIterator;
using testing::HasSubstr;
using testing::Not;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;

namespace {

// Where a content validation run stopped a package and what it printed.
struct Outcome {
    std::string refusedAt; ///< the payload path whose verdict failed, "finish", or empty
    std::string printed;
};

// Extracts the package and feeds the run as an install does: every directory and regular file as
// soon as it is written, a failed verdict ending the payload, the finishing checks last.
Outcome validateContent(const std::filesystem::path &rpm, const std::string &profile)
{
    const TestSupport::TempDir extracted("talvor-extracted");
    Validator::ContentValidator run(Validator::Config(Validator::Profile::fromName(profile)),
                                    Validator::RpmMeta(rpm.string()));
    run.setRootPath(extracted.path().string());
    run.setMappings({});
    Outcome outcome;
    testing::internal::CaptureStderr();
    ExtractFileIterator(rpm).forEach([&](const ExtractFileIterator::Entry &entry) {
        const auto local = extracted.path() / entry.path.relative_path();
        if (entry.type == Common::Rpm::EntryType::Directory) {
            std::filesystem::create_directories(local);
        } else if (entry.type == Common::Rpm::EntryType::File) {
            std::filesystem::create_directories(local.parent_path());
            entry.writeContentTo(local);
        } else {
            return false;
        }
        if (run.validateFile(entry.path.string(), local.string()))
            outcome.refusedAt = entry.path.string();
        return !outcome.refusedAt.empty();
    });
    if (outcome.refusedAt.empty() && run.finish())
        outcome.refusedAt = "finish";
    outcome.printed = testing::internal::GetCapturedStderr();
    return outcome;
}

// A package org.example.app with its program and a desktop file at the given path (none when empty).
std::filesystem::path package(TestSupport::RpmBuilder &builder, const std::string &desktopPath,
                              const std::string &desktopText)
{
    builder.addSource("org.example.app", "#!/bin/sh\n", std::filesystem::perms(0755));
    builder.addSource("app.desktop", desktopText);
    std::string install = "%install\ninstall -D -m 0755 %{SOURCE0} %{buildroot}/usr/bin/org.example.app\n";
    std::string files = "%files\n/usr/bin/org.example.app\n";
    if (!desktopPath.empty()) {
        install += "install -D -m 0644 %{SOURCE1} %{buildroot}" + desktopPath + "\n";
        files += desktopPath + "\n";
    }
    return builder.build("Name: org.example.app\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\n"
                         "BuildArch: noarch\nSource0: org.example.app\nSource1: app.desktop\n"
                         "%description\ns\n" +
                         install + files);
}

const std::string kDesktopPath = "/usr/share/applications/org.example.app.desktop";

class DesktopContentRun : public testing::Test {
protected:
    TestSupport::ValidationRoot m_root;
    TestSupport::RpmBuilder m_builder;
};

TEST_F(DesktopContentRun, RefusesAPackageWithoutItsDesktopFile)
{
    const std::string valid = mainGroup() + sandboxGroup();
    const struct {
        const char *name;
        std::string desktopPath;
    } cases[] = {
        {"no desktop file", ""},
        {"another name", "/usr/share/applications/other.desktop"},
        {"another directory", "/usr/share/org.example.app/org.example.app.desktop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = validateContent(package(m_builder, c.desktopPath, valid), "regular");
        EXPECT_EQ(outcome.refusedAt, "finish");
        EXPECT_THAT(outcome.printed, HasSubstr(printed({{Validator::Messages::desktop, 0}})));
    }
}

TEST_F(DesktopContentRun, RefusesSandboxPermissionsBeyondTheProfileAtTheDesktopFile)
{
    const struct {
        const char *profile;
        const char *permissions;
        std::vector<std::string> refused;
    } cases[] = {
        {"regular", "Internet;VPN;SetguardAdmin", {"VPN", "SetguardAdmin"}},
        {"extended", "Internet;VPN;SetguardAdmin", {"SetguardAdmin"}},
        {"mdm", "Internet;SetguardAdmin;PwaRunner", {"PwaRunner"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        const auto rpm =
            package(m_builder, kDesktopPath, mainGroup() + sandboxGroup({std::string("Permissions=") + c.permissions}));
        const auto outcome = validateContent(rpm, c.profile);
        EXPECT_EQ(outcome.refusedAt, kDesktopPath);
        std::vector<Finding> expected;
        for (const auto &permission : c.refused)
            expected.push_back({Validator::Messages::kestjail, 4, {permission}});
        EXPECT_THAT(outcome.printed, HasSubstr(printed(expected)));
    }
}

TEST_F(DesktopContentRun, WellFormedDesktopFileDrawsNoDesktopMessage)
{
    const auto outcome = validateContent(
        package(m_builder, kDesktopPath, mainGroup() + sandboxGroup({"Permissions=Internet;Camera"})), "regular");
    EXPECT_THAT(outcome.printed, Not(HasSubstr("[desktop]")));
    EXPECT_THAT(outcome.printed, Not(HasSubstr("[kestjail]")));
    EXPECT_THAT(outcome.printed, Not(HasSubstr("Desktop file is missing")));
}

} // namespace
