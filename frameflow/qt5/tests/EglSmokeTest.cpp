/*
 * Runs the smoke program on a private X server and checks that the flags it prints agree with the
 * extension list it prints. The expected flags are computed from that list, so the test holds
 * whichever of the three extensions the driver offers. Where Xvfb is absent or no OpenGL context
 * can be made, the test is skipped rather than failed.
 */
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using TestSupport::Process;

namespace {

// Splits at the first space only, so the whole extension list stays one value. A line without a
// space is dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> keyedLines(const std::string &text)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
}

// Compares whole words: a substring search would find EGL_EXT_image_dma_buf_import inside
// EGL_EXT_image_dma_buf_import_modifiers.
bool listed(const std::string &extensions, const std::string &name)
{
    std::istringstream in(extensions);
    std::string word;
    while (in >> word) {
        if (word == name)
            return true;
    }
    return false;
}

TEST(EglSmoke, TheCacheReadsARealDisplaysExtensions)
{
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    TestSupport::TempDir dir("frameflow-xvfb");
    const std::string displayFile = (dir / "display").string();
    // The server picks a free display number and writes it to its descriptor 1, so parallel runs
    // do not collide.
    Process xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                 Process::Options{{}, {}, {}, std::chrono::seconds(30), true, true}, displayFile);
    std::string display;
    // Also ends when the server exits, so a failed start does not cost the full 30 seconds.
    TestSupport::waitFor(
        [&] {
            std::ifstream in(displayFile);
            return bool(in >> display) || !xvfb.running();
        },
        std::chrono::seconds(30));
    if (display.empty())
        GTEST_SKIP() << "Xvfb did not start";

    Process::Options options;
    options.env = {{"DISPLAY", ":" + display},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"QT_XCB_GL_INTEGRATION", "xcb_egl"},
                   {"XDG_RUNTIME_DIR", dir.path().string()}};
    options.timeout = std::chrono::seconds(30);
    const auto result = Process::run({FRAMEFLOW_QT5_EGL_SMOKE}, options);
    if (result.exitCode == 2)
        GTEST_SKIP() << "no OpenGL context on Xvfb: " << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;

    auto lines = keyedLines(result.out);
    EXPECT_EQ(lines["display"], "1");
    const std::string &extensions = lines["extensions"];
    EXPECT_THAT(extensions, testing::HasSubstr("EGL_"));
    EXPECT_EQ(lines["hybris"], listed(extensions, "EGL_HYBRIS_native_buffer2") ? "1" : "0");
    EXPECT_EQ(lines["dmabuf"], listed(extensions, "EGL_EXT_image_dma_buf_import") ? "1" : "0");
    EXPECT_EQ(lines["modifiers"], listed(extensions, "EGL_EXT_image_dma_buf_import_modifiers") ? "1" : "0");
}

} // namespace
