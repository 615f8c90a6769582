/*
 * Tests the built library from outside, with real tools and a separate program. The suite setup
 * installs it into a temporary prefix and compiles the consumer program against that prefix, and
 * the tests share both. One test inspects the symbols and dynamic section of the installed file;
 * the others run the program against a scratch root of their own and compare its output exactly.
 */
#include "PackageDatabaseLayout.h"

#include "support/Process.h"
#include "support/Regex.h"
#include "support/ScratchRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

// Splits at whitespace, so that each flag pkg-config prints becomes an argument of its own. Quotes
// have no special meaning here.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// Splits at newlines only, as demangled symbol names contain spaces.
std::vector<std::string> lines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Turns a tool's nonzero exit into an exception carrying both of its output streams, so a failed
// step is not followed by steps that depend on it.
std::string checkedOutput(const std::vector<std::string> &argv, const Process::Options &options = {})
{
    const auto result = Process::run(argv, options);
    if (result.exitCode != 0)
        throw std::runtime_error(argv[0] + " failed: " + result.out + result.err);
    return result.out;
}

} // namespace

/// The library as another component meets it: installed with `cmake --install` into a prefix, found
/// through pkg-config, linked into a program of its own.
class InstalledLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<TestSupport::TempDir>("pkm-cpp-prefix");
        const fs::path prefix = s_prefix->path();
        checkedOutput({"cmake", "--install", PKM_CPP_BUILD_DIR, "--component", "libpkm-cpp", "--prefix", prefix});

        const fs::path libdir = prefix / PKM_CPP_INSTALL_LIBDIR;
        Process::Options pkgConfig;
        // Leads pkg-config to the description file in the temporary prefix.
        pkgConfig.env["PKG_CONFIG_PATH"] = (libdir / "pkgconfig").string();
        std::vector<std::string> compile = {PKM_CPP_COMPILER, "-std=c++20", PKM_CPP_CONSUMER_SOURCE, "-o",
                                            prefix / "read-package"};
        // The library flags come after the source file, because a linker may drop a library that
        // nothing before it has referred to.
        for (auto &flag : words(checkedOutput({"pkg-config", "--cflags", "--libs", "libpkm-cpp"}, pkgConfig)))
            compile.push_back(std::move(flag));
        // Records the library directory in the program, so that the loader finds the shared
        // library in the prefix without an environment variable.
        compile.push_back("-Wl,-rpath," + libdir.string());
        checkedOutput(compile);
    }

    static void TearDownTestSuite() { s_prefix.reset(); }

    static fs::path installed(const fs::path &relative) { return s_prefix->path() / relative; }

    static fs::path library() { return installed(fs::path(PKM_CPP_INSTALL_LIBDIR) / "libpkm-cpp.so.0"); }

    // A root as on a device, whose configuration file names the default database directory.
    static void configure(const TestSupport::ScratchRoot &root)
    {
        root.write("etc/pkm/pkm.conf", "[pkm]\ndatabase_directory=/opt/app\n");
    }

    static TestSupport::ProcessResult readPackage(const TestSupport::ScratchRoot &root, const std::string &id)
    {
        Process::Options options;
        // Set for the child process alone. The library reads its configuration once per process,
        // and each run is a new process, so each test can use a different root.
        options.env["PKM_ROOT_FS"] = root.path().string();
        return Process::run({installed("read-package"), id}, options);
    }

    // Null outside the span from SetUpTestSuite to TearDownTestSuite; installed() and library()
    // dereference it and may be called only in between.
    static inline std::unique_ptr<TestSupport::TempDir> s_prefix;
};

TEST_F(InstalledLibrary, ExportsOnlyItsInterface)
{
    // Anchored at the start only, so any member of the listed classes passes, while the type data
    // pattern below is anchored at both ends: "vtable for Common::Error" passes, but a longer
    // class name with that beginning does not.
    const std::string function(R"(^(PKM::|Core::(I)?Configuration::|Core::PKM::(I)?DatabasePathResolver::|)"
                               R"(Common::Error::|Common::ErrorCodeHelper::|Common::make_error_code\(|)"
                               R"(Common::ErrorCodeCategroty\())");
    const std::string typeData(R"(^(typeinfo for |typeinfo name for |vtable for ))"
                               R"((Core::(I)?Configuration|Core::PKM::(I)?DatabasePathResolver|Common::Error)$)");
    std::set<std::string> exported;
    // The name begins after the second space and may hold more of them. In "0f T
    // PKM::Package::version() const" the first two spaces are at 2 and 4, so the name starts at 5.
    for (const auto &line : lines(checkedOutput({"nm", "-DC", "--defined-only", library()}))) {
        // "<address> <type> <name>"
        const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        EXPECT_TRUE(TestSupport::regexSearch(name, function) || TestSupport::regexSearch(name, typeData)) << name;
        exported.insert(name);
    }
    // The loop above would also pass for a library that exports nothing, so a sample of the
    // interface has to be present by its full demangled name.
    for (const char *needed :
         {"PKM::Package::byPackageID(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > "
          "const&)",
          "PKM::PathResolver::resourcePath[abi:cxx11](pkm_resource_type_t) const",
          "Core::Configuration::Configuration()", "Common::ErrorCodeCategroty()", "typeinfo for Common::Error"})
        EXPECT_TRUE(exported.contains(needed)) << needed;

    // None of the package manager's other dependencies reaches the library's users.
    for (const auto &line : lines(checkedOutput({"readelf", "-d", library()}))) {
        // The dynamic section has other entries too, such as the soname checked below; only the
        // needed libraries are compared with the list.
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        EXPECT_TRUE(TestSupport::regexSearch(line, R"(\[(libstdc\+\+|libgcc_s|libc|libm)\.so)")) << line;
    }
    // The soname is what a program records when it is linked, so it has to equal the file name
    // that library() looks for.
    EXPECT_NE(checkedOutput({"readelf", "-d", library()}).find("Library soname: [libpkm-cpp.so.0]"), std::string::npos);
}

TEST_F(InstalledLibrary, GivesAnotherProgramAnInstalledPackagesMetadataAndResourcePaths)
{
    const TestSupport::ScratchRoot root;
    configure(root);
    TestSupport::writeInstalledPackage(root("/opt/app"), "ru.example.notes",
                                       TestSupport::fullMetadata("ru.example.notes"));

    const auto result = readPackage(root, "ru.example.notes");

    const fs::path current = root("/opt/app/ru.example.notes/current");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The program prints the paths and the refusal before it reads the metadata. The paths keep
    // the "current" link as it is instead of the version directory 1.2-3 behind it.
    EXPECT_EQ(result.out, "seald=" + (current / "@resources/seald.json").string() + "\n" +
                              "manifest=" + (current / "manifest.json").string() + "\n" +
                              "refusal of ..=ru.zyl.PKM.Error.BadPackageID\n"
                              "id=ru.example.notes\nversion=1.2-3\ncertificate=0a1b2c3d regular\n"
                              "orgname=ru.example\nappname=notes\n");
}

TEST_F(InstalledLibrary, ReportsAMissingOrUnreadableMetadataFile)
{
    const TestSupport::ScratchRoot root;
    configure(root);
    const fs::path unreadable = TestSupport::writeInstalledPackage(root("/opt/app"), "ru.example.unreadable", "");
    // A directory in the file's place can be opened but not read, which gives "read error" instead
    // of "cannot open file". Unlike removed permissions, this also works when the tests run as
    // root.
    fs::remove(unreadable);
    fs::create_directory(unreadable);
    struct Case {
        const char *id;
        std::string reason;
    };
    for (const auto &c :
         {Case{"ru.example.missing", "cannot open file"}, Case{"ru.example.unreadable", "read error"}}) {
        SCOPED_TRACE(c.id);

        const auto result = readPackage(root, c.id);

        // The program returns 1 when it gets no package, and 2 only for wrong usage.
        EXPECT_EQ(result.exitCode, 1);
        const fs::path metadata = root("/opt/app") / c.id / "current/talvor.pkg";
        // The whole stream is compared, so the library has to report the failure exactly once and
        // the program must add nothing.
        EXPECT_EQ(result.err, "Failed to read " + metadata.string() + "(" + c.reason + ")\n");
    }
}
