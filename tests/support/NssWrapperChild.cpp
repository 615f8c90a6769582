/*
 * Executes the test binary again through /proc/self/exe with libnss_wrapper preloaded, because a
 * preload takes effect only when a program starts. run() names a part in an environment variable
 * and define() in the child recognises it; rerunTest() selects its test with a GoogleTest filter
 * and recognises its child by NSS_WRAPPER_GROUP. In both, the parent waits for the child and
 * reports a bad exit as a failed expectation.
 */
#include "support/NssWrapperChild.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

constexpr const char *kPartVariable = "TALVOR_NSS_WRAPPER_PART";

}  // namespace

bool NssWrapperChild::define(const std::string &name, const Part &part)
{
    const char *requested = std::getenv(kPartVariable);
    if (!requested || name != requested)
        return true;
    std::string answer;
    try {
        answer = part();
    } catch (const std::exception &e) {
        answer = std::string("exception: ") + e.what();
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    // _Exit skips static destructors and the flushing of stdio, so the answer would be lost
    // without this.
    std::fflush(stdout);
    std::_Exit(0);
}

std::string NssWrapperChild::run(const std::string &name, const fs::path &passwd, const fs::path &group)
{
    Process::Options options;
    options.env = {{kPartVariable, name},
                   {"LD_PRELOAD", "libnss_wrapper.so"},
                   {"NSS_WRAPPER_PASSWD", passwd.string()},
                   {"NSS_WRAPPER_GROUP", group.string()}};
    // A name that no part answers to must not run the whole test binary again.
    const auto result =
        Process::run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=-*"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

bool NssWrapperChild::rerunTest(const std::string &test, const std::string &passwd, const std::string &group)
{
    // Without this check the child would start a child of its own, and so on.
    if (std::getenv("NSS_WRAPPER_GROUP"))
        return true;
    TempDir databases("nss-wrapper-test");
    databases.write("passwd", passwd);
    databases.write("group", group);
    Process::Options options;
    options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                   {"NSS_WRAPPER_PASSWD", (databases / "passwd").string()},
                   {"NSS_WRAPPER_GROUP", (databases / "group").string()}};
    const auto child = Process::run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test}, options);
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // A filter that matches nothing and a test that is skipped also exit with 0; asking for one
    // passed test catches both.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return false;
}

}  // namespace TestSupport
