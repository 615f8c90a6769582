#include "tests/DaemonProcessTest.h"
#include "tests/TrustedSourcesService.h"

#include "support/PrivateBus.h"
#include "support/StandIn.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

using namespace TestSupport;
using namespace TrustedSourcesServiceTests;
using namespace std::chrono_literals;

namespace {

class DaemonTrustedSources : public DaemonTests::DaemonProcessTest {
protected:
    // Prefixes the bare method name with the interface, as gdbus wants it, and appends the
    // arguments as GVariant texts, one per parameter. The caller decides under which identity
    // gdbus runs. The result is one string for both outcomes: "()" for an empty reply, or the
    // D-Bus error name, a colon and the message.
    std::string call(const Caller &caller, const std::string &method, const std::vector<std::string> &arguments = {})
    {
        std::vector<std::string> command{"--method", std::string(Interface) + "." + method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return gdbusCall(systemBus().address(), caller, command);
    }

    // Reads as root through the standard Properties interface. Get wraps the value in a variant
    // inside a tuple, so a false property comes back as "(<false>,)" and a failure as the error
    // text.
    std::string getProperty(const std::string &property)
    {
        return gdbusCall(systemBus().address(), root(),
                         {"--method", "org.freedesktop.DBus.Properties.Get", Interface, property});
    }

    // Runs SQL on the store file in the daemon's root, as other programs and older versions do.
    std::string sql(const std::string &statements)
    {
        // sqlite3 creates the file when it is missing, which is how the tests make a store from
        // nothing. Columns of a selected row are joined by "|".
        const auto result =
            Process::run({"sqlite3", "-batch", rooted("/var/lib/trusted-sources/db.sqlite3").string(), statements});
        // A failed statement marks the test as failed but does not end it, so the caller still
        // gets whatever was printed until then.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
};

// Runs of blanks made one and blanks at line ends dropped, as tools align their columns.
std::string singleSpaced(const std::string &text)
{
    // For example "a   b  \n" becomes "a b\n". Blanks at the start of a line shrink to one rather
    // than vanish, which is why the expected gdbus lines below begin with a blank.
    std::string result;
    for (const char c : text) {
        if (c == ' ' && !result.empty() && result.back() == ' ')
            continue;
        // Runs are already shortened to one blank here, so removing a single character clears the
        // end of the line. Blanks at the end of a text without a final line break are not removed
        // entirely: one stays.
        if (c == '\n' && !result.empty() && result.back() == ' ')
            result.pop_back();
        result += c;
    }
    return result;
}

} // namespace

TEST_F(DaemonTrustedSources, IntrospectionShowsTheInterfaceWithWritablePropertiesThatSignalChanges)
{
    const auto daemon = startDaemon();

    // Naming the interface limits the table to its members, so the whole output can be compared.
    // This view carries the emits-change and writable flags of the properties.
    const ProcessResult table = Process::run(
        {"busctl", "--address=" + systemBus().address(), "introspect", "--no-pager", BusName, ObjectPath, Interface});
    EXPECT_EQ(singleSpaced(table.out), "NAME TYPE SIGNATURE RESULT/VALUE FLAGS\n"
                                       ".AddSource method (ssa{sv})a{sv} - -\n"
                                       ".BindPackageToSource method ss - -\n"
                                       ".GetSourceList method - a(ssa{sv}) -\n"
                                       ".RemoveSource method sa{sv} - -\n"
                                       ".UnbindPackageFromSource method s - -\n"
                                       ".MissingSourceAllowed property b false emits-change writable\n"
                                       ".WebPwaSourceAllowed property b false emits-change writable\n"
                                       ".SourceAdded signal (ssa{sv}) - -\n"
                                       ".SourceChanged signal (ssa{sv}) - -\n"
                                       ".SourceRemoved signal (ssa{sv}) - -\n")
        << table.err;

    // gdbus adds the argument names, which the busctl table lacks. It prints the other interfaces
    // of the object as well, so the expected block is searched for within the text instead of
    // being compared with all of it.
    const ProcessResult names = Process::run(
        {"gdbus", "introspect", "--address", systemBus().address(), "--dest", BusName, "--object-path", ObjectPath});
    const std::string text = singleSpaced(names.out);
    EXPECT_NE(text.find("interface ru.zyl.PKM.TrustedSources {\n"
                        " methods:\n"
                        " AddSource(in (ssa{sv}) source,\n in a{sv} parameters);\n"
                        " BindPackageToSource(in s packageID,\n in s sourceKeyID);\n"
                        " GetSourceList(out a(ssa{sv}) sources);\n"
                        " RemoveSource(in s sourceKeyID,\n in a{sv} parameters);\n"
                        " UnbindPackageFromSource(in s packageID);\n"
                        " signals:\n"
                        " SourceAdded((ssa{sv}) source);\n"
                        " SourceChanged((ssa{sv}) source);\n"
                        " SourceRemoved((ssa{sv}) source);\n"
                        " properties:\n"
                        " readwrite b MissingSourceAllowed = false;\n"
                        " readwrite b WebPwaSourceAllowed = false;\n"
                        " };\n"),
              std::string::npos)
        << text;
}

TEST_F(DaemonTrustedSources, StoreFilesOfEarlierVersionsAreBroughtToTheCurrentOneAtStart)
{
    // The same source and binding go into each prepared store, so GetSourceList has to give the
    // same answer whichever version the file starts from.
    const std::string tables = TrustedSourcesTests::CreateTables +
                               "INSERT INTO sources VALUES ('A1B2', 'CN=Vendor');"
                               "INSERT INTO packages VALUES ('com.vendor.app', 'A1B2');";
    const std::string v0ToV1 = "[I] Successfully migrate trusted sources database from V0 to V1\n";
    const std::string v1ToV2 = "[I] Successfully migrate trusted sources database from V1 to V2\n";
    const std::string vendor = "([('A1B2', 'CN=Vendor', {'BoundPackages': <['com.vendor.app']>})],)";
    // Empty content means that no file is there at all. A new store then logs both migrations, so
    // it takes the same steps as an old one. The version 1 flag turns round on its way to version
    // 2: 'required' 1 becomes missing_source_allowed 0, and 'required' 0 becomes 1. A version 2
    // store keeps its values and logs no migration.
    const struct {
        const char *name;
        std::string content;
        std::string migrations;
        std::string missingSourceAllowed;
        std::string sources;
    } cases[] = {
        {"no file", "", v0ToV1 + v1ToV2, "(<false>,)", "(@a(ssa{sv}) [],)"},
        {"version 1 requiring a source", tables + "INSERT INTO configuration VALUES ('version', 1), ('required', 1);",
         v1ToV2, "(<false>,)", vendor},
        {"version 1 requiring none", tables + "INSERT INTO configuration VALUES ('version', 1), ('required', 0);",
         v1ToV2, "(<true>,)", vendor},
        {"version 2",
         tables + "INSERT INTO configuration VALUES ('version', 2), ('missing_source_allowed', 1), "
                  "('web_pwa_source_allowed', 0);",
         "", "(<true>,)", vendor},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the store left by the case before would be used again. Removing a file that
        // does not exist is no error, which covers the first turn.
        std::filesystem::remove(rooted("/var/lib/trusted-sources/db.sqlite3"));
        if (!c.content.empty())
            sql(c.content);
        // The log keeps growing over the daemon runs of this test, so only the part after this
        // offset belongs to the current case.
        const std::size_t logStart = log().size();

        const auto daemon = startDaemon();
        EXPECT_EQ(getProperty("MissingSourceAllowed"), c.missingSourceAllowed);
        EXPECT_EQ(getProperty("WebPwaSourceAllowed"), "(<false>,)");
        EXPECT_EQ(call(stranger(), "GetSourceList"), c.sources);
        // The daemon has to be gone before the store is queried below, so that the rows seen are
        // the final ones.
        EXPECT_EQ(daemon->stop(SIGTERM, 10s), 0);

        // Keeps the lines that mention the trusted sources and drops the rest of the daemon's log,
        // so that the order and number of migrations can be compared exactly.
        std::string migrations;
        std::istringstream lines(log().substr(logStart));
        for (std::string line; std::getline(lines, line);)
            if (line.find("trusted sources") != std::string::npos)
                migrations += line + "\n";
        EXPECT_EQ(migrations, c.migrations);
        // Sorting by id fixes the order of the rows. Comparing the whole table also proves that
        // the old 'required' row is gone after a migration.
        EXPECT_EQ(sql("SELECT id, data FROM configuration ORDER BY id"),
                  "missing_source_allowed|" + std::string(c.missingSourceAllowed == "(<true>,)" ? "1" : "0") +
                      "\nversion|2\nweb_pwa_source_allowed|0\n");
    }
}

TEST_F(DaemonTrustedSources, AStoreWithoutVersionIsLoggedAndRefusesEveryRequestWhileTheDaemonServes)
{
    // The configuration table exists but holds no 'version' row, so the store is neither new nor
    // of a known version.
    sql("CREATE TABLE configuration(id TEXT PRIMARY KEY,data INTEGER NOT NULL);");
    const auto daemon = startDaemon();
    const std::string internal = "ru.zyl.PKM.TrustedSources.Error.Internal: Internal error occurred";

    // Listing, adding, reading a property and writing one must all end in the same internal error,
    // even for root.
    EXPECT_EQ(call(root(), "GetSourceList"), internal);
    EXPECT_EQ(call(root(), "AddSource", {"('A1B2', 'CN=Vendor', @a{sv} {})", "{'ShowPrompt': <false>}"}), internal);
    EXPECT_EQ(getProperty("MissingSourceAllowed"), internal);
    EXPECT_EQ(
        gdbusCall(systemBus().address(), root(),
                  {"--method", "org.freedesktop.DBus.Properties.Set", Interface, "WebPwaSourceAllowed", "<true>"}),
        internal);
    // The broken store must not take the process down: it still answers, and it exits with 0 on
    // SIGTERM.
    ping();
    EXPECT_EQ(daemon->stop(SIGTERM, 10s), 0);

    const std::string text = log();
    // These three lines must follow one another directly, the failed query first. The line about
    // the store not being initialized is searched for by itself, since other output may come
    // between.
    const auto failed = text.find("[E] SQL query failed: SELECT data FROM configuration WHERE id='version'\n"
                                  "[E] Couldn't initialize trusted sources database\n"
                                  "[E] Couldn't query trusted sources database version\n");
    EXPECT_NE(failed, std::string::npos) << text;
    EXPECT_NE(text.find("[E] Trusted sources database not initialized\n"), std::string::npos) << text;
}

TEST_F(DaemonTrustedSources, RootsNewSourceIsConfirmedOnAnAdministratorsSessionBusWhileAdministratorsOnlyManage)
{
    // Reports user 0 as the current user, which leads the daemon to the session bus under
    // /run/user/0.
    const StandIn userManager("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                              R"({"methods": {"currentUser": {"reply": 0}}})");
    // The session bus of user 0, who is in the group "root" that the daemon is told holds the
    // administrators.
    const PrivateBus administratorBus("administrator", rooted("/run/user/0/dbus/user_bus_socket"));
    // The answers are given in turn, no to the first request and yes to the second, so the order
    // of the AddSource calls below matters.
    const StandIn prompt("trustedsources-ui-standin", administratorBus.address(), PromptName,
                         R"({"methods": {"RequestConfirmation": [{"reply": false}, {"reply": true}]}})");
    Process::Options options;
    // The session bus address gets no value here, so the prompt has to be reached through the
    // socket prepared above rather than through an inherited address.
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"PKM_ADMIN_GROUP_NAME", "root"}};
    const auto daemon = startDaemon(options);
    // Not root, but a member of group 0 by its supplementary groups, which is what makes it an
    // administrator under PKM_ADMIN_GROUP_NAME.
    const Caller administrator{"administrator", {"setpriv", "--reuid=65534", "--regid=65534", "--groups=0"}};
    const std::vector<std::string> vendor{"('A1B2', 'CN=Vendor', @a{sv} {})", "@a{sv} {}"};

    // Root's first request meets the prompt's no. The administrator is then turned away for lack
    // of authorization, not by the prompt. Root's second request gets the yes, and the
    // administrator, who could not add the source, may remove it.
    EXPECT_EQ(call(root(), "AddSource", vendor),
              "ru.zyl.PKM.TrustedSources.Error.SourceRejectedByAdministrator: The administrator declined the request "
              "to add a source to the trusted list");
    EXPECT_EQ(call(administrator, "AddSource", vendor),
              "ru.zyl.PKM.TrustedSources.Error.UnauthorizedAccess: The process is not authorized to perform the "
              "action");
    EXPECT_EQ(call(root(), "AddSource", vendor), "()");
    EXPECT_EQ(call(administrator, "RemoveSource", {"A1B2", "{}"}), "()");

    // Both of root's requests must have reached the prompt with the same details: the tuple
    // ('A1B2', 'CN=Vendor') arrives as named fields, the key ID and the subject.
    const auto records = prompt.waitForRecords(2);
    for (const auto &record : records)
        EXPECT_EQ(record.at("args"),
                  (boost::json::array{"AddSource",
                                      boost::json::object{{"SourceSubject", "CN=Vendor"}, {"SourceKeyID", "A1B2"}}}));
    EXPECT_EQ(call(root(), "GetSourceList"), "(@a(ssa{sv}) [],)");
    EXPECT_EQ(daemon->stop(SIGTERM, 10s), 0) << log();
}
