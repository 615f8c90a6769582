/*
 * Tests the ELF reader against what readelf shows for real files, against programs compiled on the
 * spot, and against images built or damaged byte by byte. walk() gathers what a reader gives into
 * one value, which the tests compare with expected lists or discard where finishing the walk is
 * the whole point. readerOf() loads an image from memory and createElfReader() loads one from a
 * path; both give null for a refused file. The compiled cases need gcc, strip and readelf on the
 * machine, and the patching code relies on a little-endian host.
 */
#include "validator/ElfReader.h"

#include "ElfBuilder.h"
#include "ReadElf.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstddef>
#include <elf.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using ElfTest::ElfBuilder;
using ElfTest::ReadElf;
using TestSupport::TempDir;
using namespace Validator;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

// What every walk of a reader gives, in one value that tests can compare.
struct Walk {
    std::vector<ElfDynamicSection> dynamic;
    std::vector<std::string> needed;
    std::vector<std::string> symbols;
    std::string rpath;
    // Only the size is kept, because rodata() is a view and the reader may be gone by the time the
    // Walk is examined.
    std::size_t rodataSize = 0;
};

Walk walk(const IElfReader &reader)
{
    Walk result;
    reader.forEachDynamicEntry([&](const ElfDynamicSection &entry) {
        result.dynamic.push_back(entry);
        if (entry.tag == DT_NEEDED)
            result.needed.push_back(entry.value);
        // False lets the walk go on; true would end it at this entry.
        return false;
    });
    reader.forEachSymbol([&](const ElfSymbol &symbol) {
        result.symbols.push_back(symbol.name);
        return false;
    });
    // rpath() does its own search, so it is compared separately from the DT_RPATH entries
    // collected above.
    result.rpath = reader.rpath();
    result.rodataSize = reader.rodata().size();
    return result;
}

std::shared_ptr<IElfReader> readerOf(Bytes bytes)
{
    // A refused image gives a null reader instead of a failure here, so that tests can assert
    // either outcome.
    auto image = ElfImage::parse(std::move(bytes));
    if (!image)
        return nullptr;
    return std::make_shared<ElfReader>(std::move(image));
}

std::shared_ptr<IElfReader> readerOf(const std::string &bytes)
{
    return readerOf(Bytes(bytes.begin(), bytes.end()));
}

Bytes fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool hasElfMagic(const fs::path &path)
{
    char magic[SELFMAG] = {};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than the magic makes the read fail and counts as no ELF file.
    return in.read(magic, SELFMAG) && std::equal(magic, magic + SELFMAG, ELFMAG);
}

template <typename Value>
void patch(Bytes &bytes, std::uint64_t offset, Value value)
{
    ASSERT_LE(offset + sizeof(Value), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(Value));
}

// readelf names section symbols after their section and adds symbol versions from the version
// tables ("free@GLIBC_2.2.5 (2)"); the reader gives the names as the string table holds them.
bool sameSymbolName(const std::string &ours, const ReadElf::Symbol &shown)
{
    if (shown.name == ours)
        return true;
    if (shown.type == "SECTION" && ours.empty())
        return true;
    return ours.find('@') == std::string::npos && shown.name.starts_with(ours + "@");
}

void expectAgreesWithReadelf(const std::string &path, const ReadElf &shown)
{
    SCOPED_TRACE(path);
    const auto reader = createElfReader(path.c_str());
    // A failed ASSERT leaves this helper only; the calling test carries on with its next file.
    ASSERT_TRUE(reader);
    const Walk ours = walk(*reader);

    EXPECT_EQ(ours.needed, shown.needed());
    // The reader passes over empty DT_RPATH entries, so the first text that is not empty is the
    // one to compare with.
    const auto rpath = std::find_if(shown.rpaths().begin(), shown.rpaths().end(),
                                    [](const std::string &text) { return !text.empty(); });
    EXPECT_EQ(ours.rpath, rpath == shown.rpaths().end() ? std::string() : *rpath);
    const auto *rodata = shown.section(".rodata");
    // A file without .rodata is expected to give size 0.
    EXPECT_EQ(ours.rodataSize, rodata ? rodata->size : 0);

    // The loop below indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ(ours.symbols.size(), shown.symbols().size());
    for (std::size_t index = 0; index < ours.symbols.size(); ++index) {
        if (!sameSymbolName(ours.symbols[index], shown.symbols()[index])) {
            ADD_FAILURE() << "symbol " << index << ": reader gives \"" << ours.symbols[index] << "\", readelf shows \""
                          << shown.symbols()[index].name << "\"";
            // One missing symbol would shift all that follow, so the comparison stops at the first
            // difference.
            return;
        }
    }
}

void expectAgreesWithReadelf(const std::string &path)
{
    // Starts readelf for this one file. Tests with many files call ReadElf::ofFiles once and pass
    // the results in.
    expectAgreesWithReadelf(path, ReadElf(path));
}

// Regular files of a folder, symbolic links left out, in name order.
std::vector<fs::path> regularFiles(const fs::path &directory, std::uintmax_t maxSize)
{
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception. Callers have to guard against comparing nothing.
    for (const auto &entry : fs::directory_iterator(directory, error)) {
        // is_regular_file follows symbolic links, so links need the separate test.
        if (entry.is_regular_file(error) && !entry.is_symlink(error) && entry.file_size(error) <= maxSize)
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the sample the same on each run over the same
    // files.
    std::sort(files.begin(), files.end());
    return files;
}

// At most `count` entries spread evenly over the list, so the sample covers it end to end.
std::vector<fs::path> spreadSample(const std::vector<fs::path> &files, std::size_t count)
{
    if (files.size() <= count)
        return files;
    std::vector<fs::path> sample;
    // Multiplying before dividing spreads the steps: 4 out of 10 files are those at 0, 2, 5 and 7.
    // As the list is longer than count, no index repeats.
    for (std::size_t index = 0; index < count; ++index)
        sample.push_back(files[index * files.size() / count]);
    return sample;
}

struct Layout {
    unsigned char elfClass;
    unsigned char encoding;
};

// The big-endian layouts belong here although isSupported() is false for them: such files still
// load and can be walked.
const Layout allLayouts[] = {
    {ELFCLASS64, ELFDATA2LSB}, {ELFCLASS64, ELFDATA2MSB}, {ELFCLASS32, ELFDATA2LSB}, {ELFCLASS32, ELFDATA2MSB}};

std::string describe(const Layout &layout)
{
    return std::string(layout.elfClass == ELFCLASS64 ? "64-bit " : "32-bit ") +
           (layout.encoding == ELFDATA2LSB ? "little-endian" : "big-endian");
}

} // namespace

TEST(ElfReader, RefusesWhatIsNoLoadableElfFile)
{
    TempDir dir;
    ElfBuilder builder(ELFCLASS64, ELFDATA2LSB);
    builder.addSection(".rodata", SHT_PROGBITS, "data");
    const std::string valid = builder.build();
    // The unchanged image must load, so that each refusal below comes from the change made to it.
    ASSERT_TRUE(readerOf(valid));

    struct Field {
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
    };
    // Gives a copy of the valid image with some fields overwritten. Only the lowest width bytes of
    // each value are written.
    auto with = [&](std::initializer_list<Field> fields) {
        std::string copy = valid;
        for (const auto &field : fields)
            std::memcpy(copy.data() + field.offset, &field.value, field.width); // the host is little-endian too
        return copy;
    };
    // The wrapping offset is 2^64 - 9. The image has three section headers, 192 bytes, so a plain
    // 64-bit sum would give an end of 183, which looks as if it lay inside the file. In the last
    // row a program header of 56 bytes starts 8 bytes before the end.
    const struct {
        const char *what;
        std::string content;
    } files[] = {
        {"a text file", "#!/bin/sh\necho hello\n"},
        {"a PNG image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 33)},
        {"an empty file", ""},
        {"a wrong magic", with({{3, 'G', 1}})},
        {"the identification bytes cut short", valid.substr(0, EI_NIDENT - 1)},
        {"the identification bytes alone", valid.substr(0, EI_NIDENT)},
        {"a file header cut short", valid.substr(0, sizeof(Elf64_Ehdr) - 1)},
        {"class 0", with({{EI_CLASS, ELFCLASSNONE, 1}})},
        {"class 3", with({{EI_CLASS, 3, 1}})},
        {"data encoding 0", with({{EI_DATA, ELFDATANONE, 1}})},
        {"data encoding 3", with({{EI_DATA, 3, 1}})},
        {"section headers past the end", with({{offsetof(Elf64_Ehdr, e_shoff), valid.size(), 8}})},
        {"section headers at an offset that wraps", with({{offsetof(Elf64_Ehdr, e_shoff), ~0ull - 8, 8}})},
        {"more section headers than the file holds", with({{offsetof(Elf64_Ehdr, e_shnum), 0xffff, 2}})},
        {"section header entries smaller than a header", with({{offsetof(Elf64_Ehdr, e_shentsize), 8, 2}})},
        {"section header entries of size 0", with({{offsetof(Elf64_Ehdr, e_shentsize), 0, 2}})},
        {"a program header past the end",
         with({{offsetof(Elf64_Ehdr, e_phnum), 1, 2}, {offsetof(Elf64_Ehdr, e_phoff), valid.size() - 8, 8}})},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        EXPECT_FALSE(createElfReader(dir.write(file.what, file.content).c_str()));
    }
    // A directory, a missing path and a null pointer must come back as a null reader too, not as
    // an exception or a crash.
    EXPECT_FALSE(createElfReader(dir.path().c_str()));
    EXPECT_FALSE(createElfReader((dir / "missing").c_str()));
    EXPECT_FALSE(createElfReader(nullptr));
}

namespace {

// Each part feeds a test: the constant string lands in .rodata, sqrt and printf tie the program to
// libm and libc, and app_exported has external linkage, so a symbol table can show it.
const char *const programSource = R"(#include <math.h>
#include <stdio.h>
static const char imports[] = "import QtQuick 2.6\nimport Kestrane.Kvarda 1.0\n";
int app_exported(int value) { return value * 2; }
int main(int argc, char **argv)
{
    (void)argv;
    printf("%s %f %d\n", imports, sqrt((double)argc), app_exported(argc));
    return 0;
}
)";

// --no-as-needed keeps libm among the needed libraries even if the linker finds no use for it,
// which the expected lists rely on.
const std::vector<std::string> linkMath = {"-Wl,--no-as-needed", "-lm"};

// Compiles `source` with gcc, extra arguments after the source so that libraries keep their order.
fs::path compile(const TempDir &dir, const std::string &name, const char *source, std::vector<std::string> arguments,
                 bool strip = false)
{
    const auto sourcePath = dir.write(name + ".c", source);
    const auto output = dir / name;
    std::vector<std::string> argv = {"gcc", "-O0", "-o", output.string(), sourcePath.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto built = TestSupport::Process::run(argv);
    // EXPECT rather than ASSERT, since the function returns a value. After a failed build the path
    // is still returned.
    EXPECT_EQ(built.exitCode, 0) << built.err;
    if (strip) {
        // strip removes the static symbol table but keeps the dynamic one, which the loader needs.
        const auto stripped = TestSupport::Process::run({"strip", output.string()});
        EXPECT_EQ(stripped.exitCode, 0) << stripped.err;
    }
    return output;
}

fs::path compileProgramWithRpath(const TempDir &dir)
{
    auto arguments = linkMath;
    // --disable-new-dtags makes the linker write DT_RPATH instead of DT_RUNPATH, and rpath()
    // reports only the former. $ORIGIN must arrive in the file as plain text.
    arguments.push_back("-Wl,--disable-new-dtags,-rpath,/usr/share/app/lib:$ORIGIN/../lib");
    return compile(dir, "app", programSource, arguments);
}

bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST(ElfReader, AgreesWithReadelfOnTheMachinesFiles)
{
    std::vector<fs::path> elfFiles;
    std::vector<fs::path> otherFiles;
    for (const char *directory : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
        // Files above 8 MiB (8 << 20 bytes) are left out.
        for (const auto &file : regularFiles(directory, 8 << 20))
            (hasElfMagic(file) ? elfFiles : otherFiles).push_back(file);
    }
    // regularFiles gives an empty list for a missing directory, and the loops below would then
    // pass without comparing anything.
    ASSERT_GE(elfFiles.size(), 50u) << "too few ELF files on this machine to compare with";
    const auto sample = spreadSample(elfFiles, 200);
    const std::vector<std::string> paths(sample.begin(), sample.end());
    // Results are matched to paths by index, so both lists have to keep the same order.
    const auto shown = ReadElf::ofFiles(paths);
    for (std::size_t index = 0; index < paths.size(); ++index)
        expectAgreesWithReadelf(paths[index], shown[index]);
    // The remaining files lack the ELF magic, so the reader has to refuse them.
    for (const auto &file : spreadSample(otherFiles, 30))
        EXPECT_FALSE(createElfReader(file.c_str())) << file;
}

TEST(ElfReader, AgreesWithReadelfOnOtherClassesAndByteOrders)
{
    // The s390x libraries are 64-bit and big-endian, the ARM ones 32-bit and little-endian.
    // Support depends on the byte order here, not on the class.
    const struct {
        const char *directory;
        const char *package;
        ElfEncoding encoding;
        bool supported;
    } foreign[] = {
        {"/usr/s390x-linux-gnu/lib", "libc6-s390x-cross", ElfEncoding::BigEndian, false},       // 64-bit big-endian
        {"/usr/arm-linux-gnueabihf/lib", "libc6-armhf-cross", ElfEncoding::LittleEndian, true}, // 32-bit
    };
    // Both directories are checked before any comparison, so the test is skipped as a whole if
    // either is missing.
    for (const auto &libraries : foreign) {
        if (!fs::is_directory(libraries.directory))
            GTEST_SKIP() << "needs the Debian package " << libraries.package << " (scripts/install-deps installs it)";
    }
    for (const auto &libraries : foreign) {
        std::vector<std::string> files;
        for (const auto &file : regularFiles(libraries.directory, 8 << 20)) {
            if (hasElfMagic(file))
                files.push_back(file);
        }
        const auto shown = ReadElf::ofFiles(files);
        for (std::size_t index = 0; index < files.size(); ++index) {
            const std::string &file = files[index];
            SCOPED_TRACE(file);
            // The unsupported big-endian files are compared in full as well: isSupported() is a
            // statement about the file and does not stop the walks.
            expectAgreesWithReadelf(file, shown[index]);
            const auto reader = createElfReader(file.c_str());
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->encoding(), libraries.encoding);
            EXPECT_EQ(reader->isSupported(), libraries.supported);
        }
    }
}

TEST(ElfReader, ReadsProgramsCompiledHere)
{
    const std::string rpath = "/usr/share/app/lib:$ORIGIN/../lib";
    // The first two programs carry the same path under different tags, and only DT_RPATH shows up
    // in rpath(). Stripping loses main and app_exported unless -rdynamic puts them in the dynamic
    // table; a shared library exports its function without that. __libc_start_main stays after
    // stripping because it is imported dynamically.
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        bool strip;
        std::string rpath;
        std::vector<std::string> runpaths;
        std::vector<std::string> withSymbols;
        std::vector<std::string> withoutSymbols;
    } programs[] = {
        {"a DT_RPATH",
         {"-Wl,--disable-new-dtags,-rpath," + rpath},
         false,
         rpath,
         {},
         {"main", "__libc_start_main"},
         {}},
        {"a DT_RUNPATH only", {"-Wl,--enable-new-dtags,-rpath," + rpath}, false, "", {rpath}, {"main"}, {}},
        {"stripped", {}, true, "", {}, {"__libc_start_main"}, {"main", "app_exported"}},
        {"stripped, symbols exported", {"-rdynamic"}, true, "", {}, {"main", "app_exported", "__libc_start_main"}, {}},
        {"a stripped shared library", {"-shared", "-fPIC"}, true, "", {}, {"app_exported"}, {}},
    };
    TempDir dir;
    int number = 0;
    for (const auto &program : programs) {
        SCOPED_TRACE(program.what);
        auto arguments = program.arguments;
        // The libraries go last, after the program's own options.
        arguments.insert(arguments.end(), linkMath.begin(), linkMath.end());
        const auto path = compile(dir, "program" + std::to_string(++number), programSource, arguments, program.strip);
        expectAgreesWithReadelf(path);

        const auto reader = createElfReader(path.c_str());
        ASSERT_TRUE(reader);
        EXPECT_TRUE(reader->isSupported());
        EXPECT_EQ(reader->encoding(), ElfEncoding::LittleEndian);
        const Walk found = walk(*reader);
        // The order is that of the link line: libm is named explicitly and gcc adds libc after it.
        EXPECT_EQ(found.needed, (std::vector<std::string>{"libm.so.6", "libc.so.6"}));
        EXPECT_EQ(found.rpath, program.rpath);
        std::vector<std::string> runpaths;
        for (const auto &entry : found.dynamic) {
            if (entry.tag == DT_RUNPATH)
                runpaths.push_back(entry.value);
        }
        EXPECT_EQ(runpaths, program.runpaths);
        // front() on an empty list would be undefined, so the test has to stop here if there are
        // no symbols.
        ASSERT_FALSE(found.symbols.empty());
        EXPECT_EQ(found.symbols.front(), "") << "every table starts with the null symbol";
        for (const auto &name : program.withSymbols)
            EXPECT_TRUE(contains(found.symbols, name)) << name;
        for (const auto &name : program.withoutSymbols)
            EXPECT_FALSE(contains(found.symbols, name)) << name;
        EXPECT_NE(reader->rodata().find("import QtQuick 2.6\nimport Kestrane.Kvarda 1.0\n"), std::string_view::npos);
    }
}

TEST(ElfReader, FindsNoRodataWhereSectionNamesOnlyBeginWithIt)
{
    TempDir dir;
    // -c stops before linking, where the linker would merge the constant into a plain .rodata, and
    // -fdata-sections gives it a section named after the variable.
    const auto object =
        compile(dir, "object.o", "const char table[] = \"import QtQuick 2.6\\n\";\n", {"-c", "-fdata-sections"});
    const ReadElf shown(object);
    // readelf confirms the setup first: the longer name exists and the exact one does not.
    // Otherwise the empty result below would prove nothing.
    ASSERT_TRUE(shown.section(".rodata.table")) << "the compiler no longer gives the constant a section of its own";
    ASSERT_FALSE(shown.section(".rodata"));

    const auto reader = createElfReader(object.c_str());
    ASSERT_TRUE(reader);
    // The null pointer is part of the contract: no section gives an empty view without data, not a
    // view of some other bytes.
    EXPECT_EQ(reader->rodata().data(), nullptr);
    EXPECT_EQ(reader->rodata().size(), 0u);
    EXPECT_TRUE(contains(walk(*reader).symbols, "table"));
}

namespace {

// Chooses the entry size stated in the section header. The records themselves are written in their
// natural size in each case.
enum class EntrySize { Natural, Zero, Half };

// An entry with its text in place of a string table offset; fileWithDynamicTables works out the
// offset.
struct DynamicEntryText {
    std::int64_t tag;
    std::string text;
};

struct DynamicTable {
    std::vector<DynamicEntryText> entries;
    EntrySize entrySize = EntrySize::Natural;
};

// One file with a string table (section 1) and the given dynamic sections after it.
std::string fileWithDynamicTables(const Layout &layout, const std::vector<DynamicTable> &tables)
{
    ElfBuilder builder(layout.elfClass, layout.encoding);
    ElfBuilder::Strings strings;
    // The empty text is entered in advance with offset 0, where a string table begins with its
    // NUL, so DT_NULL entries get the value 0.
    std::map<std::string, std::uint32_t> offsets{{"", 0}};
    // All texts are collected before the string section is added, since addSection takes the bytes
    // as they are at that moment. A text used twice keeps one offset.
    for (const auto &table : tables) {
        for (const auto &entry : table.entries) {
            if (!offsets.count(entry.text))
                offsets[entry.text] = strings.add(entry.text);
        }
    }
    const auto stringTable = builder.addSection(".dynstr", SHT_STRTAB, strings.bytes);
    for (const auto &table : tables) {
        std::vector<ElfBuilder::DynamicEntry> entries;
        // The offset is stored whatever the tag is. A DT_FLAGS entry therefore holds a number that
        // would be a valid offset, and the reader must not turn it into text.
        for (const auto &entry : table.entries)
            entries.push_back({entry.tag, offsets[entry.text]});
        const auto natural = builder.dynamicEntrySize();
        // Half is 8 bytes in 64-bit files and 4 in 32-bit ones, too small for a record.
        const std::uint64_t entrySize = table.entrySize == EntrySize::Natural ? natural
                                        : table.entrySize == EntrySize::Half  ? natural / 2
                                                                              : 0;
        builder.addSection(".dynamic", SHT_DYNAMIC, builder.dynamicEntries(entries), stringTable, entrySize);
    }
    return builder.build();
}

std::vector<std::pair<std::uint64_t, std::string>> tagsAndTexts(const Walk &found)
{
    std::vector<std::pair<std::uint64_t, std::string>> result;
    for (const auto &entry : found.dynamic)
        result.emplace_back(entry.tag, entry.value);
    return result;
}

} // namespace

TEST(ElfReader, WalksDynamicEntriesUpToTheFirstNull)
{
    // The DT_NULL that ends a walk ends it for the sections after it as well, so "/next" is not
    // found. Entry size 0 only skips its own section, and the walk reaches libB in the third one.
    // Half-size entries count as DT_NULL, so they also hide the valid "/b" that follows. Where the
    // first DT_RPATH is empty, rpath() takes the next one.
    const struct {
        const char *what;
        std::vector<DynamicTable> tables;
        std::vector<std::pair<std::uint64_t, std::string>> entries;
        std::string rpath;
    } cases[] = {
        {"texts only for the tags that name things, nothing after DT_NULL",
         {{{{DT_NEEDED, "libA.so.1"},
            {DT_RPATH, ""},
            {DT_RPATH, "/usr/lib:/opt/x"},
            {DT_FLAGS, "libA.so.1"},
            {DT_SONAME, "libself.so.1"},
            {DT_NULL, ""},
            {DT_RPATH, "/late"},
            {DT_NEEDED, "libB.so.1"}}}},
         {{DT_NEEDED, "libA.so.1"},
          {DT_RPATH, ""},
          {DT_RPATH, "/usr/lib:/opt/x"},
          {DT_FLAGS, ""},
          {DT_SONAME, "libself.so.1"}},
         "/usr/lib:/opt/x"},
        {"DT_RUNPATH is no search path here", {{{{DT_RUNPATH, "/run"}, {DT_NULL, ""}}}}, {{DT_RUNPATH, "/run"}}, ""},
        {"a DT_NULL ends the walk over all sections",
         {{{{DT_NEEDED, "libA.so.1"}, {DT_NULL, ""}, {DT_RPATH, "/late"}}}, {{{DT_RPATH, "/next"}}}},
         {{DT_NEEDED, "libA.so.1"}},
         ""},
        {"a section without DT_NULL lets the walk go on; entry size 0 means no entries",
         {{{{DT_NEEDED, "libA.so.1"}}},
          {{{DT_NEEDED, "libX.so.1"}}, EntrySize::Zero},
          {{{DT_NEEDED, "libB.so.1"}, {DT_RPATH, "/b"}, {DT_NULL, ""}}},
          {{{DT_NEEDED, "libC.so.1"}}}},
         {{DT_NEEDED, "libA.so.1"}, {DT_NEEDED, "libB.so.1"}, {DT_RPATH, "/b"}},
         "/b"},
        {"entries smaller than a record read as DT_NULL",
         {{{{DT_NEEDED, "libA.so.1"}}, EntrySize::Half}, {{{DT_RPATH, "/b"}}}},
         {},
         ""},
    };
    for (const auto &layout : allLayouts) {
        for (const auto &test : cases) {
            SCOPED_TRACE(describe(layout) + ": " + test.what);
            const auto reader = readerOf(fileWithDynamicTables(layout, test.tables));
            ASSERT_TRUE(reader);
            // Both classes are supported; the byte order alone decides.
            EXPECT_EQ(reader->isSupported(), layout.encoding == ELFDATA2LSB);
            EXPECT_EQ(reader->encoding(),
                      layout.encoding == ELFDATA2LSB ? ElfEncoding::LittleEndian : ElfEncoding::BigEndian);
            const Walk found = walk(*reader);
            EXPECT_EQ(tagsAndTexts(found), test.entries);
            EXPECT_EQ(found.rpath, test.rpath);
        }
    }
}

TEST(ElfReader, StopsTheDynamicWalkWhenTheCallbackSaysSo)
{
    const auto reader = readerOf(fileWithDynamicTables(
        {ELFCLASS64, ELFDATA2LSB}, {{{{DT_SONAME, "libself.so.1"}, {DT_NEEDED, "libA.so.1"}, {DT_NEEDED, "libB.so.1"}}},
                                    {{{DT_NEEDED, "libC.so.1"}}}}));
    ASSERT_TRUE(reader);
    std::vector<std::string> seen;
    reader->forEachDynamicEntry([&](const ElfDynamicSection &entry) {
        seen.push_back(entry.value);
        // True at the first DT_NEEDED. Neither the next entry nor the second section may be
        // visited after that, so libB and libC stay out of the list.
        return entry.tag == DT_NEEDED;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"libself.so.1", "libA.so.1"}));
}

TEST(ElfReader, GivesEmptyTextsForValuesOutsideTheirStringTable)
{
    for (const auto &layout : allLayouts) {
        SCOPED_TRACE(describe(layout));
        ElfBuilder builder(layout.elfClass, layout.encoding);
        ElfBuilder::Strings strings;
        const auto name = strings.add("libA.so.1");
        const auto stringTable = builder.addSection(".dynstr", SHT_STRTAB, strings.bytes);
        // These bytes have no closing NUL, so a text read from them would run past the table; the
        // result must be empty.
        const auto unterminated = builder.addSection(".unterminated", SHT_STRTAB, "abc");
        // The builder writes the bytes even for this type, so a good text is there in the file.
        // SHT_NOBITS says that the section has no data, and the reader has to respect that.
        const auto noBits = builder.addSection(".bss", SHT_NOBITS, "libA.so.1");
        const auto size = static_cast<std::uint64_t>(strings.bytes.size());
        // One valid offset, then the first offset past the table, then 0x7fffffff, which still
        // fits the 32-bit layouts. No section here has a DT_NULL, so the walk goes on through the
        // three below.
        builder.addSection(".dynamic", SHT_DYNAMIC,
                           builder.dynamicEntries({{DT_SONAME, name}, {DT_NEEDED, size}, {DT_NEEDED, ~0ull >> 33}}),
                           stringTable, builder.dynamicEntrySize());
        // The last link, 0xffff, is far above the number of sections.
        for (const std::uint32_t link : {unterminated, noBits, 0xffffu})
            builder.addSection(".dynamic", SHT_DYNAMIC, builder.dynamicEntries({{DT_NEEDED, 0}}), link,
                               builder.dynamicEntrySize());
        const auto reader = readerOf(builder.build());
        ASSERT_TRUE(reader);
        // Two empty texts come from the first dynamic section and one from each of the three
        // others: a bad value empties the text but does not drop the entry.
        EXPECT_EQ(walk(*reader).needed, (std::vector<std::string>{"", "", "", "", ""}));
        // The valid offset in the same table still gives its text.
        EXPECT_EQ(walk(*reader).dynamic.front().value, "libA.so.1");
    }
}

TEST(ElfReader, WalksEverySymbolTableInSectionOrder)
{
    for (const auto &layout : allLayouts) {
        SCOPED_TRACE(describe(layout));
        ElfBuilder builder(layout.elfClass, layout.encoding);
        ElfBuilder::Strings dynamicNames;
        const auto startMain = dynamicNames.add("__libc_start_main");
        ElfBuilder::Strings staticNames;
        const auto local = staticNames.add("local_a");
        const auto main = staticNames.add("main");
        const auto natural = builder.symbolEntrySize();
        const auto dynstr = builder.addSection(".dynstr", SHT_STRTAB, dynamicNames.bytes);
        const auto strtab = builder.addSection(".strtab", SHT_STRTAB, staticNames.bytes);
        // This table gives three symbols and the next one three more, where 9999 lies outside the
        // names and reads as empty.
        builder.addSection(".symtab", SHT_SYMTAB, builder.symbols({0, local, main}), strtab, natural);
        builder.addSection(".dynsym", SHT_DYNSYM, builder.symbols({0, startMain, 9999}), dynstr, natural);
        // Entry size 0 and, on the next line, an entry size one byte too small both yield no
        // symbols at all. The PROGBITS section after them is no symbol table, whatever its bytes
        // look like.
        builder.addSection(".symtab0", SHT_SYMTAB, builder.symbols({local}), strtab, 0);
        builder.addSection(".dynsym.small", SHT_DYNSYM, builder.symbols({main}), strtab, natural - 1);
        builder.addSection(".data", SHT_PROGBITS, builder.symbols({main}), strtab, natural);
        // Without a string table the symbol is still reported, with an empty name. That is the
        // last "" of the seven expected names.
        builder.addSection(".symtab.unlinked", SHT_SYMTAB, builder.symbols({main}), 0xffff, natural);
        const auto reader = readerOf(builder.build());
        ASSERT_TRUE(reader);
        EXPECT_EQ(walk(*reader).symbols,
                  (std::vector<std::string>{"", "local_a", "main", "", "__libc_start_main", "", ""}));

        std::vector<std::string> seen;
        reader->forEachSymbol([&](const ElfSymbol &symbol) {
            seen.push_back(symbol.name);
            // Stops in the first table, so the dynamic symbols are not reached.
            return symbol.name == "main";
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"", "local_a", "main"}));
    }
}

TEST(ElfReader, ReadsTheFirstSectionNamedExactlyRodata)
{
    struct Section {
        const char *name;
        std::uint32_t type;
        std::string data;
    };
    // The search ends at the first exact name, even when that section has no data in the file: the
    // NOBITS row expects nothing, not "second".
    const struct {
        const char *what;
        std::vector<Section> sections;
        std::optional<std::string> rodata;
    } cases[] = {
        {"only longer names",
         {{".rodata.str1.1", SHT_PROGBITS, "import A 1.0\n"}, {".rodata1", SHT_PROGBITS, "x"}},
         std::nullopt},
        {"two of them",
         {{".text", SHT_PROGBITS, "code"}, {".rodata", SHT_PROGBITS, "first"}, {".rodata", SHT_PROGBITS, "second"}},
         "first"},
        {"one without data in the file",
         {{".rodata", SHT_NOBITS, "zzzz"}, {".rodata", SHT_PROGBITS, "second"}},
         std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto &layout : allLayouts) {
        for (const auto &test : cases) {
            SCOPED_TRACE(describe(layout) + ": " + test.what);
            ElfBuilder builder(layout.elfClass, layout.encoding);
            for (const auto &section : test.sections)
                builder.addSection(section.name, section.type, section.data);
            const auto reader = readerOf(builder.build());
            ASSERT_TRUE(reader);
            // An empty optional stands for no section data, which shows as a null pointer and not
            // only as size 0.
            if (test.rodata) {
                EXPECT_EQ(reader->rodata(), *test.rodata);
            } else {
                EXPECT_EQ(reader->rodata().data(), nullptr);
                EXPECT_EQ(reader->rodata().size(), 0u);
            }
        }
    }
}

TEST(ElfReader, KeepsWorkingOnItsCopyWhenTheFileChangesOrGoes)
{
    TempDir dir;
    const auto path = compileProgramWithRpath(dir);
    const auto reader = createElfReader(path.c_str());
    ASSERT_TRUE(reader);
    const Walk before = walk(*reader);

    // Truncating rewrites the same file in place, which a memory mapping or an open descriptor
    // would notice; removing the file alone would not disturb either on Linux. The temporary
    // stream is closed at the end of the statement, before the removal.
    std::ofstream(path, std::ios::trunc) << "overwritten";
    fs::remove(path);
    const Walk after = walk(*reader);
    EXPECT_EQ(after.needed, before.needed);
    EXPECT_EQ(after.symbols, before.symbols);
    EXPECT_EQ(after.rpath, "/usr/share/app/lib:$ORIGIN/../lib");
    EXPECT_NE(reader->rodata().find("import QtQuick 2.6"), std::string_view::npos);
}

namespace {

// A compiled 64-bit little-endian program and where its headers lie, for damaging it.
class DamageFixture {
public:
    // One overwrite: the lowest width bytes of value go to offset, counted from the start of the
    // file.
    struct Patch {
        std::uint64_t offset;
        std::uint64_t value;
        std::size_t width;
    };

    DamageFixture()
        : m_path(compileProgramWithRpath(m_dir))
        , m_bytes(fileBytes(m_path))
        , m_shown(m_path)
    {
        // Copying straight into the struct works because the program has the host's class and byte
        // order.
        std::memcpy(&m_header, m_bytes.data(), sizeof m_header);
    }

    const Bytes &bytes() const { return m_bytes; }
    const Elf64_Ehdr &header() const { return m_header; }
    const ReadElf &shown() const { return m_shown; }

    std::uint32_t index(const std::string &section) const
    {
        const auto *found = m_shown.section(section);
        // A missing section marks the test as failed but still gives an index, 0, so building the
        // table of cases can go on.
        EXPECT_TRUE(found) << section;
        return found ? found->index : 0;
    }
    std::uint64_t symbolCount(const std::string &section) const
    {
        const auto *found = m_shown.section(section);
        // A section that is absent counts as having no symbols.
        return found ? found->size / found->entrySize : 0;
    }

    static Patch headerField(std::size_t fieldOffset, std::size_t width, std::uint64_t value)
    {
        // The ELF header starts the file, so the offset of a field in the struct is its offset in
        // the file.
        return {fieldOffset, value, width};
    }
    Patch sectionField(const std::string &section, std::size_t fieldOffset, std::size_t width,
                       std::uint64_t value) const
    {
        return sectionField(index(section), fieldOffset, width, value);
    }
    Patch sectionField(std::uint32_t section, std::size_t fieldOffset, std::size_t width, std::uint64_t value) const
    {
        // Section headers are an array at e_shoff. For section 2 and sh_size, which lies 32 bytes
        // into a header, the offset is e_shoff + 2 * 64 + 32.
        return {m_header.e_shoff + section * sizeof(Elf64_Shdr) + fieldOffset, value, width};
    }

    Bytes damaged(const std::vector<Patch> &patches) const
    {
        // Each call starts from the undamaged bytes, so cases do not add up.
        Bytes copy = m_bytes;
        for (const auto &patch : patches) {
            // A patch that does not fit in the file is left out instead of writing past the copy.
            if (patch.offset + patch.width <= copy.size())
                std::memcpy(copy.data() + patch.offset, &patch.value, patch.width); // host and file: little-endian
        }
        return copy;
    }

private:
    // Members are initialised in this order, and each step needs the one before: the folder, the
    // program compiled into it, its bytes, and what readelf shows for it. Reordering them would
    // read a path that is not set yet.
    TempDir m_dir;
    fs::path m_path;
    Bytes m_bytes;
    ReadElf m_shown;
    Elf64_Ehdr m_header{};
};

// Both macros expand to two arguments, offset and size, which fill fieldOffset and width together.
// The same pair also initialises the std::pair lists further down.
#define SECTION_FIELD(member) offsetof(Elf64_Shdr, member), sizeof(Elf64_Shdr::member)
#define HEADER_FIELD(member) offsetof(Elf64_Ehdr, member), sizeof(Elf64_Ehdr::member)

} // namespace

TEST(ElfReader, RefusesEveryCutThatLosesASectionHeader)
{
    const DamageFixture program;
    const auto &header = program.header();
    // Makes the claim of the test true: with the section headers at the very end, even a cut of
    // one byte damages the last one.
    ASSERT_EQ(header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr), program.bytes().size())
        << "the linker no longer puts the section headers last";
    for (std::size_t length = 0; length < program.bytes().size(); ++length) {
        if (readerOf(Bytes(program.bytes().begin(), program.bytes().begin() + length))) {
            // One report is enough; a reader that accepts cuts would otherwise fail for thousands
            // of lengths.
            ADD_FAILURE() << "a cut to " << length << " bytes still loads";
            return;
        }
    }
}

TEST(ElfReader, LoadsFilesCutInsideTheirSectionDataWithThoseSectionsEmpty)
{
    ElfBuilder builder(ELFCLASS64, ELFDATA2LSB);
    ElfBuilder::Strings strings;
    const auto needed = strings.add("libA.so.1");
    const auto dynstr = builder.addSection(".dynstr", SHT_STRTAB, strings.bytes);
    builder.addSection(".dynamic", SHT_DYNAMIC, builder.dynamicEntries({{DT_NEEDED, needed}, {DT_NULL, 0}}), dynstr,
                       builder.dynamicEntrySize());
    builder.addSection(".dynsym", SHT_DYNSYM, builder.symbols({0, needed}), dynstr, builder.symbolEntrySize());
    builder.addSection(".rodata", SHT_PROGBITS, "import QtQuick 2.6\n");
    const std::string whole = builder.build();
    // Six headers: the null section, the four added here and the section names that build()
    // appends. The data starts at 64 + 6 * 64 = 448, and a cut from there on leaves all headers
    // whole.
    const std::size_t headersEnd = sizeof(Elf64_Ehdr) + 6 * sizeof(Elf64_Shdr);

    for (std::size_t length = headersEnd; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const auto reader = readerOf(whole.substr(0, length));
        ASSERT_TRUE(reader);
        // The result is dropped on purpose. In between, some sections are whole and some are cut,
        // and the walk just has to finish.
        walk(*reader);
    }
    // At this length the headers are complete but all section data is gone, the section names
    // included.
    const Walk nothingLeft = walk(*readerOf(whole.substr(0, headersEnd)));
    EXPECT_TRUE(nothingLeft.dynamic.empty());
    EXPECT_TRUE(nothingLeft.symbols.empty());
    EXPECT_EQ(nothingLeft.rodataSize, 0u);
}

TEST(ElfReader, StaysInsideTheFileWhateverItsTablesClaim)
{
    const DamageFixture program;
    const auto size = program.bytes().size();
    // Expected values come from the undamaged program instead of fixed numbers, since symbol count
    // and .rodata size vary with the compiler.
    const auto base = walk(*readerOf(program.bytes()));
    ASSERT_EQ(base.needed, (std::vector<std::string>{"libm.so.6", "libc.so.6"}));
    ASSERT_EQ(base.rpath, "/usr/share/app/lib:$ORIGIN/../lib");
    ASSERT_GT(base.rodataSize, 0u);
    // What remains when the dynamic symbol table is unusable: the symbols of the other table.
    const auto withoutDynsym = base.symbols.size() - program.symbolCount(".dynsym");
    // One empty text for each of the program's two needed libraries: the entries survive when
    // their string table does not.
    const std::vector<std::string> noTexts = {"", ""};
    const std::vector<std::string> none;

    // What a damaged file should still give. An empty optional leaves that property unchecked.
    struct Outcome {
        std::optional<bool> loads = true; // empty: either way
        std::optional<std::vector<std::string>> needed;
        std::optional<std::string> rpath;
        std::optional<std::size_t> rodataSize;
        std::optional<std::size_t> symbolCount;
    };
    constexpr auto any = std::nullopt;
    const auto symbols = base.symbols.size();
    const auto rodata = base.rodataSize;
    // Most rows break a single table and expect the others to be unaffected. Damage to the dynamic
    // section itself loses its entries, so needed is empty; damage to its string table or link
    // keeps the entries and empties their texts. Without section names .rodata cannot be found,
    // though symbols are, because those go by section type.
    const struct {
        const char *what;
        std::vector<DamageFixture::Patch> patches;
        Outcome outcome;
    } cases[] = {
        {"no sections", {program.headerField(HEADER_FIELD(e_shnum), 0)}, {true, none, "", 0, 0}},
        {"dynamic data past the end",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_offset), size)},
         {true, none, "", rodata, symbols}},
        {"a dynamic section of 2^63 bytes",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_size), 1ull << 63)},
         {true, none, "", rodata, symbols}},
        {"dynamic entry size 0",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_entsize), 0)},
         {true, none, "", rodata, symbols}},
        {"dynamic entries smaller than a record",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_entsize), 8)},
         {true, none, "", rodata, symbols}},
        {"the dynamic string table at an offset that wraps",
         {program.sectionField(".dynstr", SECTION_FIELD(sh_offset), ~0ull)},
         {true, noTexts, "", rodata, symbols}},
        {"the dynamic string table claiming every byte there is",
         {program.sectionField(".dynstr", SECTION_FIELD(sh_size), ~0ull)},
         {true, noTexts, "", rodata, symbols}},
        {"the dynamic section linked to no section",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_link), 0xffff)},
         {true, noTexts, "", rodata, symbols}},
        {"the dynamic section linked to itself",
         {program.sectionField(".dynamic", SECTION_FIELD(sh_link), program.index(".dynamic"))},
         {true, any, any, rodata, symbols}},
        {"dynamic symbols claiming more than the file",
         {program.sectionField(".dynsym", SECTION_FIELD(sh_size), ~0ull)},
         {true, base.needed, base.rpath, rodata, withoutDynsym}},
        {"dynamic symbols of entry size 0",
         {program.sectionField(".dynsym", SECTION_FIELD(sh_entsize), 0)},
         {true, base.needed, base.rpath, rodata, withoutDynsym}},
        {"the symbol table linked to no section",
         {program.sectionField(".symtab", SECTION_FIELD(sh_link), 0xffff)},
         {true, base.needed, base.rpath, rodata, symbols}},
        {"section names from no section",
         {program.headerField(HEADER_FIELD(e_shstrndx), 0xfff0)},
         {true, base.needed, base.rpath, 0, symbols}},
        {"read-only data reaching past the end",
         {program.sectionField(".rodata", SECTION_FIELD(sh_offset), size - 1)},
         {true, base.needed, base.rpath, 0, symbols}},
        {"dynamic symbols over the dynamic section",
         {program.sectionField(".dynsym", SECTION_FIELD(sh_offset), program.shown().section(".dynamic")->offset)},
         {true, base.needed, base.rpath, rodata, any}},
        {"section headers over the file header",
         {program.headerField(HEADER_FIELD(e_shoff), 0)},
         {any, any, any, any, any}},
        {"read-only data over the section headers",
         {program.sectionField(".rodata", SECTION_FIELD(sh_offset), program.header().e_shoff),
          program.sectionField(".rodata", SECTION_FIELD(sh_size), size - program.header().e_shoff)},
         {true, base.needed, base.rpath, size - program.header().e_shoff, symbols}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        const auto reader = readerOf(program.damaged(test.patches));
        if (test.outcome.loads) {
            ASSERT_EQ(bool(reader), *test.outcome.loads);
        }
        // Only the row that allows either result comes here without a reader; the assertion above
        // has already ended the test for the others.
        if (!reader)
            continue;
        const Walk found = walk(*reader);
        // Where no value is expected, the found one is compared with itself, which passes.
        EXPECT_EQ(found.needed, test.outcome.needed.value_or(found.needed));
        EXPECT_EQ(found.rpath, test.outcome.rpath.value_or(found.rpath));
        EXPECT_EQ(found.rodataSize, test.outcome.rodataSize.value_or(found.rodataSize));
        EXPECT_EQ(found.symbols.size(), test.outcome.symbolCount.value_or(found.symbols.size()));
    }
}

TEST(ElfReader, SurvivesEveryTableFieldSetToAnExtreme)
{
    const DamageFixture program;
    const std::uint64_t size = program.bytes().size();
    // Values around zero and the file size, and the upper limits of signed and unsigned 32-bit and
    // unsigned 64-bit numbers. A narrow field takes the low bytes only, so 0xffffffff puts 0xffff
    // into the two bytes of e_shnum.
    const std::uint64_t extremes[] = {0, 1, 7, size - 1, size, 0x7fffffff, 0xffffffff, ~0ull};
    const std::pair<std::size_t, std::size_t> sectionFields[] = {
        {SECTION_FIELD(sh_name)}, {SECTION_FIELD(sh_type)}, {SECTION_FIELD(sh_offset)},
        {SECTION_FIELD(sh_size)}, {SECTION_FIELD(sh_link)}, {SECTION_FIELD(sh_entsize)}};
    const std::pair<std::size_t, std::size_t> headerFields[] = {
        {HEADER_FIELD(e_shoff)}, {HEADER_FIELD(e_shnum)}, {HEADER_FIELD(e_shentsize)}, {HEADER_FIELD(e_shstrndx)},
        {HEADER_FIELD(e_phoff)}, {HEADER_FIELD(e_phnum)}, {HEADER_FIELD(e_phentsize)}};

    // One patch per variant, so a crash points to one field. There are 8 * (7 + 6 * e_shnum) of
    // them, which makes 1496 for a file with 30 sections.
    std::vector<std::vector<DamageFixture::Patch>> variants;
    for (const auto value : extremes) {
        for (const auto &[offset, width] : headerFields)
            variants.push_back({DamageFixture::headerField(offset, width, value)});
        for (std::uint32_t section = 0; section < program.header().e_shnum; ++section) {
            for (const auto &[offset, width] : sectionFields)
                variants.push_back({program.sectionField(section, offset, width, value)});
        }
    }
    std::size_t loaded = 0;
    for (const auto &patches : variants) {
        if (const auto reader = readerOf(program.damaged(patches))) {
            // Nothing is compared: a load may be refused, but a reader that was given must finish
            // its walks.
            walk(*reader);
            ++loaded;
        }
    }
    // Keeps the test meaningful: if nearly all variants were refused, the walks would hardly ever
    // run on damaged tables.
    EXPECT_GT(loaded, variants.size() / 2) << "most damage to one field leaves the headers readable";
}

TEST(ElfReader, SurvivesTheInputsThatOnceBrokeIt)
{
    // The path is derived from this source file's location, so the source tree has to be present
    // when the test runs. From tests it goes up to validator and down to fuzz/regressions.
    const auto regressions = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions";
    // A missing folder fails with its name shown, before the iterator below can throw.
    ASSERT_TRUE(fs::is_directory(regressions)) << regressions;
    for (const auto &entry : fs::directory_iterator(regressions)) {
        if (entry.path().filename() == "README.md")
            continue;
        SCOPED_TRACE(entry.path());
        // Being refused and being walked to the end are both fine. The folder also holds the
        // desktop inputs of another test, which go through here as well.
        if (const auto reader = createElfReader(entry.path().c_str()))
            walk(*reader);
    }
}
