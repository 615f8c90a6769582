/*
 * Installs the client library under a temporary prefix, builds a small program against it with the
 * flags pkg-config gives, and runs that program against the daemon. Each step needs the files of
 * the one before, so a failed step ends the test with that tool's own error output.
 */
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/WicketWorld.h"

#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using TestSupport::Process;
using namespace WicketTest;

namespace {

class InstalledClientLibrary : public WicketdFixture {};

} // namespace

TEST_F(InstalledClientLibrary, BuildsAProgramThroughPkgConfigThatReachesTheDaemon)
{
    TestSupport::TempDir prefix("wicket-client-prefix");
    const auto install = Process::run(
        {"cmake", "--install", WICKET_CLIENT_BUILD_DIR, "--component", "libwicket-client", "--prefix", prefix.path()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    const fs::path libdir = prefix / WICKET_CLIENT_INSTALL_LIBDIR;
    Process::Options pkgConfig;
    // Makes pkg-config search the fresh prefix first, ahead of a copy installed on the system.
    pkgConfig.env["PKG_CONFIG_PATH"] = (libdir / "pkgconfig").string();
    const auto flags = Process::run({"pkg-config", "--cflags", "--libs", "libwicket-client"}, pkgConfig);
    ASSERT_EQ(flags.exitCode, 0) << flags.err;
    // The rpath lets the program find the shared library in the temporary prefix when it runs.
    std::vector<std::string> compile{WICKET_CLIENT_COMPILER,         "-std=c++20", "-fPIC",
                                     WICKET_CLIENT_CONSUMER_SOURCE,  "-o",         prefix / "ask-method",
                                     "-Wl,-rpath," + libdir.string()};
    std::istringstream words(flags.out);
    // The flags come as one line; the compiler needs each as an argument of its own.
    for (std::string word; words >> word;)
        compile.push_back(word);
    const auto built = Process::run(compile);
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // The first call gets the scripted reply, and the second the daemon's normal handling, whose
    // change the program prints.
    startDaemon(R"({"methods": {"FactorMethod": [{"reply": "from the daemon"}, {}]}})");
    const auto ran = Process::run({prefix / "ask-method"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.out, "from the daemon\nchanged 100000 level 4\n");
    // readelf prints the soname in brackets; it must carry the major version, since programs
    // record that name when they are linked.
    EXPECT_NE(Process::run({"readelf", "-d", libdir / "libwicket-client.so.0"}).out.find("[libwicket-client.so.0]"),
              std::string::npos);
}
