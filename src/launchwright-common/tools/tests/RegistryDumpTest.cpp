/*
 * Runs the lw-registry-dump program as a child process on desktop files written by the tests, and
 * checks its output and exit codes. Each call starts a new process, so a later one sees only what
 * earlier ones left on disk; this is how the tests show that defaults are really stored.
 */
#include "Core/tests/RegistryFixture.h"

#include "support/Process.h"

#include <gtest/gtest.h>

namespace {

class RegistryDumpTest : public RegistryFixture {
protected:
    TestSupport::ProcessResult dump(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> argv{LW_REGISTRY_DUMP};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        TestSupport::Process::Options options;
        // These variables lead the child to the same data, configuration and package directories
        // that this process uses.
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "LAUNCHWRIGHT_ROOTFS"})
            options.env[name] = std::getenv(name);
        return TestSupport::Process::run(argv, options);
    }

    // Each search starts behind the previous match, so the parts must appear in the given order,
    // with any text between them. A failed assertion leaves only this helper, not the calling
    // test.
    static void expectInOrder(const std::string &text, const std::vector<std::string> &parts)
    {
        std::size_t at = 0;
        for (const auto &part : parts) {
            const std::size_t found = text.find(part, at);
            ASSERT_NE(found, std::string::npos) << "\"" << part << "\" missing or out of order in:\n" << text;
            at = found + part.size();
        }
    }
};

TEST_F(RegistryDumpTest, ListsApplicationsWithLaunchDataTasksAndIntents)
{
    // The user's file and the system's share one name, and the output must show the system's name,
    // command and path.
    userApp("my-app.desktop", entry("[X-Application]\nIntents=Open\n"));
    systemApp("my-app.desktop", "[Desktop Entry]\nName=System\nExec=/usr/bin/sys\n"
                                "[X-Application]\nIntents=Share/text:x;Open\nSandboxing=Disabled\n"
                                "[X-Task sync]\nType=sync\nConditions=Network\n");
    // The id is derived from my-app.desktop, with the hyphen written as _2d, its hexadecimal
    // character code.
    writePackageFile("ru.zyl.my_2dapp", "talvor.pkg", "[certificate]\nid=C0FFEE\n");
    const auto result = dump({});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    expectInOrder(result.out,
                  {"ru.zyl.my_2dapp\n", "desktop file: " + (dir / "sys/applications/my-app.desktop").string(),
                   "name: System", "exec: /usr/bin/sys", "sandboxing: no  single instance: yes  legacy mode: no",
                   "intents: \"Open\", \"Share\"", "task sync (ru.zyl.my_2dapp.task_sync)", "conditions: \"Network\"",
                   "certificate id: C0FFEE", "background media policy: 1"});
}

TEST_F(RegistryDumpTest, PrintsUriHandlersAndRewritesDefaults)
{
    const std::string app = "[Desktop Entry]\nType=Application\nName=A\nExec=true\nMimeType=";
    systemApp("scheme.desktop", app + "x-scheme-handler/http;\n");
    systemApp("url.desktop", app + "x-url-handler/h:8080/a/*;\n");
    systemApp("text.desktop", app + "text/plain;x-scheme-handler/file;\n");
    const std::string added = "[Added Associations]\ntext/plain=url.desktop;\n";
    dir.write("config/mimeapps.list", added);

    auto result = dump({"--uri", "http://h:8080/a/b"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    expectInOrder(result.out, {"  ru.zyl.scheme\n  ru.zyl.url\n", "default handler: (none)"});
    const std::string file = "file://" + dir.write("files/a.txt", "text\n").string();
    result = dump({"--uri", file});
    // An added association is no default.
    EXPECT_EQ(result.out, "handlers for " + file + ":\n  ru.zyl.text\ndefault handler: (none)\n");
    // "all" drops the scheme handler, and h, the second item of the host list, drops the URL
    // handler, so no handler remains.
    result = dump({"--uri", "http://h:8080/a/b", "--ignore-schemes", "all", "--ignore-hosts", "x,h"});
    EXPECT_EQ(result.out.find("ru.zyl."), std::string::npos) << result.out;

    result = dump({"--set-default", file, "ru.zyl.text"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The file stores the desktop file's name, not the id, and the earlier associations must
    // survive unchanged behind the new section.
    EXPECT_EQ(readMimeapps(), "[Default Applications]\ntext/plain=text.desktop\n\n" + added);
    EXPECT_NE(dump({"--uri", file}).out.find("default handler: ru.zyl.text"), std::string::npos);

    EXPECT_EQ(dump({"--set-default", file, "ru.zyl.none"}).exitCode, 1);
    EXPECT_EQ(dump({"--remove-defaults", "ru.zyl.text"}).exitCode, 0);
    // Removing the entry leaves its section header in place.
    EXPECT_EQ(readMimeapps(), "[Default Applications]\n\n" + added);
    EXPECT_NE(dump({"--uri", file}).out.find("default handler: (none)"), std::string::npos);
    EXPECT_EQ(dump({"--bogus"}).exitCode, 2);
}

} // namespace
