/*
 * Runs the executable validator against compiled, stripped and hand-crafted programs and compares
 * the exact text it prints and the flags it leaves in the logger. The programs are built with gcc
 * on first use, kept in static storage shared by a suite's tests, and placed into a simulated
 * package through a Run. Offering a file yields the findings about that file, while finishing
 * yields the judgement of the package as a whole, so a test offers its files before it finishes.
 * Small ELF files assembled in memory cover shapes that a compiler does not readily produce.
 */
#include "validator/Executable.h"

#include "ElfBuilder.h"
#include "ReadElf.h"
#include "support/PackageCache.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "validator/tests/ValidationRoot.h"
#include "validator/tests/ValidatorRun.h"

#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using ElfTest::ElfBuilder;
using TestSupport::Process;
using TestSupport::ValidatorRun;
using Validator::Logger;
namespace fs = std::filesystem;

namespace {

const std::string kExecutableName = "org.example.app";
const std::string kMain = "/usr/bin/" + kExecutableName;
const fs::perms kExecutable = fs::perms(0755);
const fs::perms kPlain = fs::perms(0644);
const std::string kScript = "#!/bin/sh\necho hello\n";

// The expected messages are whole lines with their tabs, because the tests compare complete
// output. Where several are concatenated, their order is the order in which the validator must
// print them.
const std::string kNoRpath = "(WARNING)\t[rpath] The rpath in binary is empty\n";
const std::string kRpathMissing = "(ERROR)\t\t[rpath] Rpath is missing where it is mandatory\n";
const std::string kRpathNotAllowed = "(WARNING)\t[rpath] This rpath in binary is not allowed\n";
const std::string kMainMissing = "(ERROR)\t\t[binary] Main binary must exist, but it is not found\n";
const std::string kMainNotExecutable = "(ERROR)\t\t[binary] Main binary must be an executable\n";
const std::string kMainForbidden = "(ERROR)\t\t[binary] Main binary must not exist. Desktop file uses kestrane-qml\n";
const std::string kNoLibcStartMain = "(ERROR)\t\t[binary] Binary does not link to __libc_start_main\n";
const std::string kNoMain = "(WARNING)\t[binary] Binary does not export main() symbol - booster might fail\n";
const std::string kMainRequired =
    "(ERROR)\t\t[binary] Binary must export main() symbol for booster to work (Q_DECL_EXPORT)\n";
const std::string kNoarch = "(WARNING)\t[arch] RPMs containing arch-specific content should not be noarch\n";

std::string wrongFormat(const std::string &path)
{
    return "(ERROR)\t\t[" + path + "] Executable has a wrong format or encoding\n";
}

std::string wrongLocation(const std::string &path)
{
    return "(ERROR)\t\t[" + path + "] Executable is in wrong location\n";
}

std::string notAllowedImport(const std::string &key)
{
    return "(INFO)\t\t[" + key + "] Beware only allowed imports can be used\n";
}

// One source serves the compiled programs, with macros switching on the private library and the
// QML text. The `puts` call keeps the QML string in the binary. Of its three imports, the tests
// expect only `QtQuick 2.7` to be reported.
const char *const kProgram = R"(#include <stdio.h>
#ifdef WITH_PRIVATE
int private_answer(void);
#endif
#ifdef WITH_IMPORTS
static const char qml[] = "import QtQuick 2.6\nimport Kestrane.Kvarda 1.0 as K\nimport QtQuick 2.7\nItem {}\n";
#endif
int main(int argc, char **argv)
{
    (void)argv;
#ifdef WITH_IMPORTS
    puts(qml);
#endif
#ifdef WITH_PRIVATE
    return private_answer() + argc;
#else
    return argc;
#endif
}
)";

// A small ELF file with a search path, dynamic symbols (none: no symbol table at all) and
// read-only data, for what a compiler does not make on demand.
std::string craftedElf(const std::string &rpath, const std::vector<std::string> &symbols,
                       const std::string &rodata = {}, unsigned char encoding = ELFDATA2LSB)
{
    ElfBuilder builder(ELFCLASS64, encoding);
    ElfBuilder::Strings strings;
    // ELF reserves symbol 0 as the null symbol, so the list starts with name offset 0 before the
    // real names follow.
    std::vector<std::uint32_t> offsets{0};
    for (const auto &symbol : symbols)
        offsets.push_back(strings.add(symbol));
    std::vector<ElfBuilder::DynamicEntry> entries;
    if (!rpath.empty())
        entries.push_back({DT_RPATH, strings.add(rpath)});
    // DT_NULL ends the dynamic array and must stay the last entry.
    entries.push_back({DT_NULL, 0});
    // The string table goes in only after the symbol names and the search path have been added to
    // it. The returned section index is what .dynamic and .dynsym use to find their strings.
    const auto dynstr = builder.addSection(".dynstr", SHT_STRTAB, strings.bytes);
    builder.addSection(".dynamic", SHT_DYNAMIC, builder.dynamicEntries(entries), dynstr, builder.dynamicEntrySize());
    // Without symbols the section is left out altogether, which differs from a table that holds
    // nothing but the null symbol.
    if (!symbols.empty())
        builder.addSection(".dynsym", SHT_DYNSYM, builder.symbols(offsets), dynstr, builder.symbolEntrySize());
    builder.addSection(".rodata", SHT_PROGBITS, rodata);
    return builder.build();
}

class ExecutableTest : public testing::Test {
protected:
    using Run = ValidatorRun<Validator::Executable>;

    // The libraries are compiled once for all tests, the programs when a test first needs them.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TestSupport::TempDir>("executable-test");
        // The sources must be written before the first library is built: gcc reads them, and the
        // cache key includes the contents of private.c and empty.c.
        s_dir->write("main.c", kProgram);
        s_dir->write("private.c", "int private_answer(void) { return 42; }\n");
        s_dir->write("empty.c", "int placeholder;\n");
        // The libraries have to exist before a program links against them, so they are built here
        // rather than on demand.
        library("libprivate.so", "private.c");
        library("libkestranepolicy.so.0", "empty.c");
        library("libzeta.so", "empty.c");
        library("libalpha.so", "empty.c");
        // These contents go straight into the map, so fixture() finds them there and does not look
        // for a recipe, which they lack.
        s_files["crafted-no-libc"] = craftedElf("", {"main", "other"});
        s_files["crafted-no-symbols"] = craftedElf("", {}, "import Kestrane.Kvarda 1.0\n");
        s_files["big-endian"] = craftedElf("", {}, "import Foo.Bar 1.0\nimport QtQuick 2.6\n", ELFDATA2MSB);
        s_files["script"] = kScript;
    }

    struct Recipe {
        std::vector<std::string> arguments;
        // Stripping removes the ordinary symbol table but keeps the dynamic one, so main() stays
        // visible only in a program linked with `-rdynamic`.
        bool strip = false;
    };

    // The search paths are written for kName.
    static std::map<std::string, Recipe> programs()
    {
        const std::string dir = "-L" + s_dir->path().string();
        // The arguments reach gcc without a shell, so `$ORIGIN` needs no quoting here. The text is
        // appended to a `-Wl,` option, whose commas separate the linker's arguments.
        const std::string origin = "-rpath,$ORIGIN/../share/" + kExecutableName + "/lib";
        // The two dtags options differ only in whether the search path lands in DT_RPATH or
        // DT_RUNPATH. In `app-libs`, `--no-as-needed` keeps libraries from which the program uses
        // nothing, and `-l:` names the file exactly. Its libraries are given out of alphabetical
        // order on purpose of the sorting test: zeta, kestranepolicy, alpha.
        return {
            {"app-plain", {{}}},
            {"app-rpath", {{"-DWITH_PRIVATE", dir, "-lprivate", "-Wl,--disable-new-dtags," + origin}}},
            {"app-runpath", {{"-DWITH_PRIVATE", dir, "-lprivate", "-Wl,--enable-new-dtags," + origin}}},
            {"app-norpath", {{"-DWITH_PRIVATE", dir, "-lprivate"}}},
            {"app-opt", {{"-Wl,--disable-new-dtags,-rpath,/opt/x:/usr/lib"}}},
            {"app-libs", {{dir, "-Wl,--no-as-needed", "-l:libzeta.so", "-l:libkestranepolicy.so.0", "-l:libalpha.so"}}},
            {"app-stripped", {{}, true}},
            {"app-stripped-qml", {{"-DWITH_IMPORTS"}, true}},
            {"app-exported-qml", {{"-DWITH_IMPORTS", "-rdynamic"}, true}},
        };
    }

    static const std::string &fixture(const std::string &name)
    {
        // Builds a program on first request and reuses it afterwards. A name that is neither
        // stored nor in the recipes makes `at` throw. The returned reference stays valid while
        // further fixtures are added, because a std::map does not move its elements, and ends with
        // the suite's teardown.
        if (!s_files.contains(name))
            program(name, programs().at(name));
        return s_files.at(name);
    }

    static void TearDownTestSuite()
    {
        // The derived MainBinary suite uses the same static members, and googletest sets up and
        // tears down each suite separately. If the map kept its entries, fixture() would take a
        // program as built although its folder is gone, and fixturePath() would name a file that
        // does not exist.
        s_files.clear();
        s_dir.reset();
    }

    static void library(const std::string &name, const std::string &source)
    {
        // The soname is what the linker records as the needed library in a program, so it is the
        // name the validator's messages show.
        cached(name, {"-shared", "-fPIC", "-Wl,-soname," + name, source, "-o", name}, false);
    }

    static void program(const std::string &name, Recipe recipe)
    {
        // main.c goes in front of the libraries because the linker resolves from left to right; a
        // library named before the code that needs it may be dropped. The recipe is taken by
        // value, so these insertions change only a copy.
        recipe.arguments.insert(recipe.arguments.begin(), "main.c");
        recipe.arguments.insert(recipe.arguments.end(), {"-o", name});
        cached(name, recipe.arguments, recipe.strip);
        s_files[name] = s_dir->read(name);
    }

    /// Compiles `output` in the folder, or takes it from the build tree's test cache where an
    /// earlier test process compiled it from the same sources and arguments.
    static void cached(const std::string &output, const std::vector<std::string> &arguments, bool strip)
    {
        const auto *cache = TestSupport::PackageCache::shared();
        // The folder differs between processes and goes into no output.
        std::string key = strip ? "strip" : "";
        // With the folder left in, a key would differ in each process and the cache would not be
        // hit: `-L` plus the folder becomes `-L<folder>`.
        for (const auto &argument : arguments) {
            std::string text = argument;
            for (auto at = text.find(s_dir->path().string()); at != std::string::npos;
                 at = text.find(s_dir->path().string()))
                text.replace(at, s_dir->path().string().size(), "<folder>");
            // The NUL in front of each argument keeps their borders in the key, so `ab`, `c` and
            // `a`, `bc` give different keys.
            key += '\0' + text;
        }
        // The program text and both library sources are part of each key, so editing any of them
        // leads to a fresh compilation, even of outputs that do not use the edited one.
        const std::string entry =
            TestSupport::PackageCache::key({"gcc -O2", key, kProgram, s_dir->read("private.c"), s_dir->read("empty.c")});
        // The cache is optional: with a null pointer the file is simply compiled each time. A
        // successful fetch ends the work here, stripping included, because files are stored after
        // that step.
        if (cache && cache->fetch(entry, s_dir->path() / output))
            return;
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), {"gcc", "-O2"});
        run(argv);
        if (strip)
            run({"strip", "--strip-all", output});
        if (cache)
            cache->store(entry, s_dir->path() / output);
    }

    static void run(const std::vector<std::string> &argv)
    {
        TestSupport::ProcessOptions options;
        // Sources and outputs are named relative to the folder, so the tools must run inside it.
        options.workingDirectory = s_dir->path().string();
        const auto result = Process::run(argv, options);
        ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
    }

    static std::string fixturePath(const std::string &name)
    {
        fixture(name);
        return (s_dir->path() / name).string();
    }

    // Offers the fixtures as helper programs of the package, in order; returns what was printed.
    static std::string offerHelpers(Run &run, const std::vector<std::string> &fixtures)
    {
        std::string printed;
        // The index gives each helper a path of its own, even when the same fixture is offered
        // twice. The files go through one Run, so state kept by its logger carries over from one
        // to the next, which the tests for once-only messages depend on.
        for (std::size_t index = 0; index < fixtures.size(); ++index) {
            const std::string path = "/usr/libexec/" + kExecutableName + "/helper" + std::to_string(index);
            run.place(path, fixture(fixtures[index]), kExecutable);
            printed += run.offer(path);
        }
        return printed;
    }

    // Static, because the suite's setup and the fixture helpers run without a test object and the
    // compiled files outlive single tests.
    static inline std::unique_ptr<TestSupport::TempDir> s_dir;
    static inline std::map<std::string, std::string> s_files;

    TestSupport::ValidationRoot m_root;
};

TEST_F(ExecutableTest, FixturesHaveTheDynamicEntriesAndSymbolsTheTestsRelyOn)
{
    // Checks the toolchain rather than the validator. If the linker put the path under the other
    // tag, the search path tests would fail for a reason that is hard to see; here the cause is
    // plain.
    const ElfTest::ReadElf rpath(fixturePath("app-rpath"));
    EXPECT_EQ(rpath.rpaths(), std::vector<std::string>{"$ORIGIN/../share/" + kExecutableName + "/lib"});
    EXPECT_EQ(rpath.needed().front(), "libprivate.so");
    const ElfTest::ReadElf runpath(fixturePath("app-runpath"));
    EXPECT_TRUE(runpath.rpaths().empty());
    EXPECT_EQ(runpath.runpaths().size(), 1u);
    const auto hasMain = [](const std::string &fixture) {
        const ElfTest::ReadElf shown(fixturePath(fixture));
        for (const auto &symbol : shown.symbols()) {
            if (symbol.name == "main")
                return true;
        }
        return false;
    };
    // The two programs differ only in `-rdynamic`, and both are stripped, so this shows that the
    // export alone keeps main() visible.
    EXPECT_FALSE(hasMain("app-stripped-qml"));
    EXPECT_TRUE(hasMain("app-exported-qml"));
}

TEST_F(ExecutableTest, ChecksFormatAndPlaceOfEveryExecutableFile)
{
    // The rows vary type, mode and place. Without the execute bit neither a script nor an ELF file
    // is judged. The folder under /usr/libexec must match by its full name:
    // `org.example.app/helper` is accepted, while a plain file called `org.example.app` and a file
    // in `org.example.app-other` are not. Under /usr/share a library in `lib` is fine, but a
    // program beside it is misplaced.
    const struct {
        std::string path;
        std::string fixture;
        fs::perms perms;
        std::string printed;
        bool elfSeen;
        bool underBinaryPath;
    } cases[] = {
        {"/usr/share/" + kExecutableName + "/run.sh", "script", kExecutable, wrongFormat("/usr/share/" + kExecutableName + "/run.sh"),
         false, false},
        {"/usr/share/" + kExecutableName + "/notes.txt", "script", kPlain, "", false, false},
        {"/usr/share/" + kExecutableName + "/data.bin", "app-plain", kPlain, "", false, false},
        {"/usr/libexec/" + kExecutableName + "/helper", "app-plain", kExecutable, "", true, false},
        {"/usr/libexec/" + kExecutableName, "app-plain", kExecutable, wrongLocation("/usr/libexec/" + kExecutableName), true, false},
        {"/usr/libexec/" + kExecutableName + "-other/helper", "app-plain", kExecutable,
         wrongLocation("/usr/libexec/" + kExecutableName + "-other/helper"), true, false},
        {kMain + "-tool", "app-plain", kExecutable, "", true, true},
        {"/usr/share/" + kExecutableName + "/lib/libx.so.1", "app-plain", kExecutable, "", true, false},
        {"/usr/share/" + kExecutableName + "/helper", "app-plain", kExecutable, wrongLocation("/usr/share/" + kExecutableName + "/helper"),
         true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // A new Run for each case keeps flags set by one file from showing up in the next.
        Run run(kExecutableName, "x86_64", {c.path});
        run.place(c.path, fixture(c.fixture), c.perms);
        EXPECT_EQ(run.offer(c.path), c.printed);
        EXPECT_EQ(run.flag(Logger::ElfFileSeen), c.elfSeen);
        // An executable ELF file under /usr/bin sets this flag even under another name, as
        // `org.example.app-tool` does, whereas MainBinarySeen stays false because no case uses the
        // exact main path.
        EXPECT_EQ(run.flag(Logger::MainBinaryExecutable), c.underBinaryPath);
        EXPECT_FALSE(run.flag(Logger::MainBinarySeen));
    }
}

TEST_F(ExecutableTest, WarnsOnceAboutElfFilesInANoarchPackage)
{
    Run run(kExecutableName, "noarch", {});
    // Both helpers are ELF files, yet the expected text holds the warning a single time.
    EXPECT_EQ(offerHelpers(run, {"app-plain", "app-plain"}), kNoarch);
}

TEST_F(ExecutableTest, ChecksTheImportsOfABigEndianFileItRefuses)
{
    const std::string path = "/usr/libexec/" + kExecutableName + "/foreign";
    Run run(kExecutableName, "x86_64", {path});
    run.place(path, fixture("big-endian"), kExecutable);
    // A refused format does not end the examination: the import scan still reports `Foo.Bar 1.0`,
    // while `QtQuick 2.6` passes. The refused file does not count as an ELF file seen.
    EXPECT_EQ(run.offer(path), wrongFormat(path) + notAllowedImport("Foo.Bar 1.0"));
    EXPECT_FALSE(run.flag(Logger::ElfFileSeen));
}

TEST_F(ExecutableTest, ReportsImportsCompiledIntoBinariesOncePerPackage)
{
    Run run(kExecutableName, "x86_64", {});
    // Both programs contain the same three imports. `QtQuick 2.6` is accepted, the Kvarda import
    // is accepted and sets the flag checked below, and `QtQuick 2.7` is reported for the first
    // program and not repeated for the second.
    EXPECT_EQ(offerHelpers(run, {"app-exported-qml", "app-stripped-qml"}), notAllowedImport("QtQuick 2.7"));
    EXPECT_TRUE(run.flag(Logger::KvardaImported));
}

struct MainBinaryCase {
    const char *what;
    std::string fixture; ///< empty: the package has no main binary
    fs::perms perms;
    // Paths the package lists besides the main binary. They are only names; no such file is placed
    // on disk.
    std::vector<std::string> shipped;
    bool qmlOnly;
    int profile;
    // Text printed while the main binary is offered, as opposed to `finished`, which holds what
    // finishing prints.
    std::string validated;
    std::string finished;
};

// Globals in one source file are initialised in the order of their definition, so this and the
// message constants must stay above the table that copies them.
const std::string kPrivateLibrary = "/usr/share/" + kExecutableName + "/lib/libprivate.so";

// A shipped private library makes DT_RPATH mandatory, and DT_RUNPATH does not satisfy that. If the
// library is not shipped, the error comes when the binary is offered, and the finish adds only the
// empty-rpath warning. A plain file at the main path counts as present but not executable, while a
// script counts as missing. A missing main() is an error for the stripped program with toolkit
// imports but a warning for the one without. `crafted-no-symbols` has a toolkit import too, yet
// without a symbol table it gets the warning. Profile 7 expects no main binary.
const MainBinaryCase mainBinaryCases[] = {
    {"private library through the origin search path", "app-rpath", kExecutable, {kPrivateLibrary}, false, 0, "", ""},
    {"private library without search path",
     "app-norpath",
     kExecutable,
     {kPrivateLibrary},
     false,
     0,
     "",
     kNoRpath + kRpathMissing},
    {"private library through DT_RUNPATH only",
     "app-runpath",
     kExecutable,
     {kPrivateLibrary},
     false,
     0,
     "",
     kNoRpath + kRpathMissing},
    {"library neither allowed nor shipped",
     "app-norpath",
     kExecutable,
     {},
     false,
     0,
     "(ERROR)\t\t[libprivate.so] Library is not allowed\n",
     kNoRpath},
    {"allowed libraries only", "app-plain", kExecutable, {}, false, 0, "", kNoRpath},
    {"search path outside the allowed folders", "app-opt", kExecutable, {}, false, 0, "", kRpathNotAllowed},
    {"no main binary", "", kExecutable, {}, false, 0, "", kMainMissing + kMainNotExecutable + kNoRpath},
    {"shell script as main binary",
     "script",
     kExecutable,
     {},
     false,
     0,
     wrongFormat(kMain),
     kMainMissing + kMainNotExecutable + kNoRpath},
    {"main binary without execute bit", "app-plain", kPlain, {}, false, 0, "", kMainNotExecutable + kNoRpath},
    {"QML-runner application shipping a main binary",
     "app-rpath",
     kExecutable,
     {kPrivateLibrary},
     true,
     0,
     "",
     kMainForbidden},
    {"QML-runner application", "", kExecutable, {}, true, 0, "", ""},
    {"stripped binary without main", "app-stripped", kExecutable, {}, false, 0, "", kNoMain + kNoRpath},
    {"stripped toolkit application without main",
     "app-stripped-qml",
     kExecutable,
     {},
     false,
     0,
     notAllowedImport("QtQuick 2.7"),
     kMainRequired + kNoRpath},
    {"stripped toolkit application exporting main",
     "app-exported-qml",
     kExecutable,
     {},
     false,
     0,
     notAllowedImport("QtQuick 2.7"),
     kNoRpath},
    {"toolkit binary without any symbol",
     "crafted-no-symbols",
     kExecutable,
     {},
     false,
     0,
     "",
     kNoLibcStartMain + kNoMain + kNoRpath},
    {"binary without the C library's start",
     "crafted-no-libc",
     kExecutable,
     {},
     false,
     0,
     "",
     kNoLibcStartMain + kNoRpath},
    {"web application", "", kExecutable, {}, false, 7, "", ""},
};

// Inherits the fixtures but forms its own suite, so the suite setup runs again for it.
class MainBinary : public ExecutableTest, public testing::WithParamInterface<MainBinaryCase> {};

TEST_P(MainBinary, IsJudgedWhenThePackageIsComplete)
{
    const auto &c = GetParam();
    std::vector<std::string> paths = c.shipped;
    // The main path is listed only when there is a file for it, so an empty fixture means a
    // package without a main binary.
    if (!c.fixture.empty())
        paths.push_back(kMain);
    Run run(kExecutableName, "x86_64", paths, c.profile);
    // No desktop file is offered here, so the flag is set directly, and before the binary is
    // offered.
    run.logger->setFlag(Logger::QmlOnlyApplication, c.qmlOnly);
    std::string validated;
    if (!c.fixture.empty()) {
        run.place(kMain, fixture(c.fixture), c.perms);
        validated = run.offer(kMain);
    }
    EXPECT_EQ(validated, c.validated);
    EXPECT_EQ(run.finish(), c.finished);
}

INSTANTIATE_TEST_SUITE_P(Packages, MainBinary, testing::ValuesIn(mainBinaryCases), [](const auto &info) {
    std::string name;
    // Googletest accepts only letters, digits and underscores in these names, so `no main binary`
    // becomes `no_main_binary`. Names must also stay unique: two descriptions that differ only in
    // punctuation would collide. The cast matters because std::isalnum is undefined for negative
    // char values.
    for (const char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(ExecutableTest, ReportsUnstableLibrariesFirstThenUnshippedOnesInSortedOrder)
{
    Run run(kExecutableName, "x86_64", {kMain});
    run.place(kMain, fixture("app-libs"), kExecutable);
    // The program links zeta, kestranepolicy and alpha in that order. The expected text puts the
    // unstable library first and then sorts the rest, so the link order does not show through.
    EXPECT_EQ(run.offer(kMain), "(WARNING)\t[libkestranepolicy.so.0] Library is unstable or deprecated\n"
                                "(ERROR)\t\t[libalpha.so] Library is not allowed\n"
                                "(ERROR)\t\t[libzeta.so] Library is not allowed\n");
    // A search path becomes mandatory through a library the package ships, and none of these is
    // shipped.
    EXPECT_FALSE(run.flag(Logger::RpathRequired));
}

TEST_F(ExecutableTest, FindsLibrariesThePackageShipsInItsPrivatePlaces)
{
    const std::string share = "/usr/share/" + kExecutableName + "/";
    const std::string thirdParty = "/usr/lib/3rdparty/" + kExecutableName + "/";
    // A library may lie directly in a private folder or in a `qmlplugins` folder named after it
    // without prefix and suffix: `libprivate.so` belongs in `qmlplugins/private`, not
    // `qmlplugins/libprivate`. Other subfolders do not count, nor does a folder whose name merely
    // starts with the package name, such as `org.example.appx`.
    const struct {
        std::string path;
        bool shipped;
    } cases[] = {
        {share + "lib/libprivate.so", true},
        {share + "libs/libprivate.so", true},
        {share + "lib/qmlplugins/private/libprivate.so", true},
        {share + "libs/qmlplugins/private/libprivate.so", true},
        {thirdParty + "libprivate.so", true},
        {thirdParty + "lib/libprivate.so", true},
        {thirdParty + "qmlplugins/private/libprivate.so", true},
        {thirdParty + "lib/qmlplugins/private/libprivate.so", true},
        {share + "lib/sub/libprivate.so", false},
        {share + "lib/qmlplugins/libprivate/libprivate.so", false},
        {"/usr/share/" + kExecutableName + "x/lib/libprivate.so", false},
        {"/usr/lib/libprivate.so", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The library is only listed, not placed, so the answer has to come from the package's
        // file list.
        Run run(kExecutableName, "x86_64", {c.path, kMain});
        run.place(kMain, fixture("app-norpath"), kExecutable);
        EXPECT_EQ(run.offer(kMain), c.shipped ? "" : "(ERROR)\t\t[libprivate.so] Library is not allowed\n");
        EXPECT_EQ(run.flag(Logger::RpathRequired), c.shipped);
    }
}

TEST_F(ExecutableTest, AcceptsSearchPathsWithinTheAllowedFolders)
{
    const std::string share = "/usr/share/" + kExecutableName;
    // The value is a colon-separated list in which blanks around a part and empty parts are
    // ignored, so ` : ` is valid. An allowed folder covers its subfolders but not names that only
    // begin alike: `/usr/lib64/sub` passes, `/usr/library` does not. One bad part spoils the whole
    // value, as in `/usr/lib:/opt/x`.
    const struct {
        std::string rpath;
        bool valid;
    } cases[] = {
        {"$ORIGIN/../share/" + kExecutableName + "/lib", true},
        {share + "/lib:" + share + "/libs/x:/usr/lib/3rdparty/" + kExecutableName, true},
        {share + "/lib/", true},
        {"/usr/lib64/sub", true},
        {" : ", true},
        {" /usr/lib ::\t/usr/lib64 ", true},
        {"/usr/library", false},
        {share + "/library", false},
        {"$ORIGIN/../share/org.example.other/lib", false},
        {"/opt/" + kExecutableName + "/lib", false},
        {"/usr/lib:/opt/x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rpath);
        Run run(kExecutableName, "x86_64", {kMain});
        // Both symbols are present and no library is needed, so nothing but the search path can
        // cause a message.
        run.place(kMain, craftedElf(c.rpath, {"__libc_start_main", "main"}), kExecutable);
        EXPECT_EQ(run.offer(kMain), "");
        // Even the blank value ` : ` counts as present, which is why finishing prints no
        // empty-rpath warning for it.
        EXPECT_TRUE(run.flag(Logger::RpathPresent));
        EXPECT_EQ(run.flag(Logger::RpathValid), c.valid);
        EXPECT_EQ(run.finish(), c.valid ? "" : kRpathNotAllowed);
    }
}

} // namespace
