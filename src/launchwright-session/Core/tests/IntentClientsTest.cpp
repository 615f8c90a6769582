#include "Core/DocumentPortal.h"
#include "Core/FileDescriptors.h"
#include "Core/HandlerInvoker.h"
#include "Core/IntentUtils.h"
#include "Core/WindowModel.h"
#include "IntentTestSupport.h"

#include "Core/tests/MessageLog.h"
#include "DBus/Types.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <boost/json.hpp>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace Core;

namespace {

// The arguments of the sharing callback, kept so that a test can compare them after the callback
// has returned.
struct Shared {
    QJsonObject data;
    QStringList documents;
    Error error;
};

// Gives each test real files with descriptors on them, and a way to share them that waits for the
// answer.
class IntentClientsTest : public IntentFixture {
protected:
    /// A file of the test and an open descriptor on it, as a caller would pass.
    FileDescriptor open(const std::string &name)
    {
        const auto path = dir.write("files/" + name, "content\n");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The number in fd is closed right after this, so the returned object is of use only if it
        // holds a descriptor of its own.
        FileDescriptor descriptor(fd);
        ::close(fd);
        return descriptor;
    }
    // Names the file that open() writes, without creating it. Tests use it for the path they
    // expect the portal to have recorded.
    QString path(const std::string &name) const
    {
        return QString::fromStdString((dir.path() / "files" / name).string());
    }

    // Turns the callback interface into a plain call, so that a test reads as request and result.
    Shared share(const QJsonObject &data, const QVariantMap &hints)
    {
        std::optional<Shared> result;
        IntentUtils::shareFiles(data, hints, "org.example.viewer",
                                [&](const QJsonObject &d, const QStringList &documents, const Error &error) {
                                    result = Shared{d, documents, error};
                                });
        spinUntil([&] { return result.has_value(); });
        // Without an answer the documents hold "(no answer)" while the error is a default one. A
        // test that looks at the error code alone would not notice a timeout, so the data or the
        // documents are compared as well.
        return result.value_or(Shared{{}, {"(no answer)"}, {}});
    }

    // Wraps the descriptors in the vector type in which these tests put them under "readFds" and
    // "writeFds". Their order counts, as they are paired with the file names by position.
    static QVariant fds(std::initializer_list<FileDescriptor> list)
    {
        return QVariant::fromValue(QVector<FileDescriptor>(list));
    }

    std::unique_ptr<TestSupport::StandIn> portal(const std::string &config = "{}")
    {
        return standIn("documentportal-standin", "org.freedesktop.portal.Documents", config);
    }
};

std::string args(const boost::json::object &record)
{
    return boost::json::serialize(record.at("args"));
}

} // namespace

TEST_F(IntentClientsTest, SharesReadFilesThroughThePortalAndWritesTheDocumentPaths)
{
    const auto stand = portal(R"({"mountpoint": "/run/doc"})");
    const QJsonObject data{{"uri", QUrl::fromLocalFile(path("x.txt")).toString()}};
    const Shared result = share(data, {{"readFiles", QStringList{"uri"}}, {"readFds", fds({open("x.txt")})}});
    EXPECT_EQ(result.error.code(), 0) << result.error.message().toStdString();
    // The request held a file: URL, but a plain path comes back: mount point, "by-app",
    // application id, the portal's document id and the file name.
    EXPECT_EQ(result.data.value("uri").toString().toStdString(), "/run/doc/by-app/org.example.viewer/doc1/x.txt");
    EXPECT_EQ(result.documents, QStringList{"/run/doc/by-app/org.example.viewer/doc1/x.txt"});
    const auto records = stand->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(args(records[0]), "[[\"" + path("x.txt").toStdString() + "\"],5,\"org.example.viewer\",[\"read\"]]");
}

TEST_F(IntentClientsTest, SharesEveryMatchOfAPatternAndBothGroupsWithTheirAccess)
{
    const auto stand = portal(R"({"mountpoint": null})");
    // The names under /a need not exist: the portal is given the descriptors, which are open on
    // files in the test's own directory.
    const QJsonObject data = json(R"({"files": ["/a/one.txt", "/a/two.txt", "/a/three.txt"], "out": "/a/w.txt"})");
    // "files[*]" expands to the three list elements, which pair with the three read descriptors in
    // order. The write group is matched on its own in the same way.
    const Shared result = share(data, {{"readFiles", QStringList{"files[*]"}},
                                       {"readFds", fds({open("one.txt"), open("two.txt"), open("three.txt")})},
                                       {"writeFiles", QStringList{"out"}},
                                       {"writeFds", fds({open("w.txt")})}});
    ASSERT_EQ(result.error.code(), 0);
    // Without a mount point the paths start at "/by-app/"; each name keeps the caller's file name.
    EXPECT_EQ(QJsonDocument(result.data).toJson(QJsonDocument::Compact).toStdString(),
              R"({"files":["/by-app/org.example.viewer/doc1/one.txt","/by-app/org.example.viewer/doc2/two.txt",)"
              R"("/by-app/org.example.viewer/doc3/three.txt"],"out":"/by-app/org.example.viewer/doc4/w.txt"})");
    // Three documents from the read group and one from the write group, reported in a single
    // answer.
    EXPECT_EQ(result.documents.size(), 4);
    // One portal call per group, the read group first, because a call carries one set of
    // permissions for its files.
    const auto records = stand->waitForRecords(2);
    EXPECT_NE(args(records[0]).find(R"(,5,"org.example.viewer",["read"]])"), std::string::npos) << args(records[0]);
    EXPECT_NE(args(records[1]).find(R"(,5,"org.example.viewer",["read","write"]])"), std::string::npos);
    // The recorded path is that of the file behind the descriptor, not the "/a/three.txt" named in
    // the data.
    EXPECT_NE(args(records[0]).find(path("three.txt").toStdString()), std::string::npos) << args(records[0]);
}

TEST_F(IntentClientsTest, ReportsSharingFailuresAndKeepsWhatSucceeded)
{
    // The scripted replies are used up in order, one per call, so the order of the cases matters.
    // The first two must not reach the portal, or the third would get the refusal meant for the
    // fourth.
    const auto stand = portal(R"({"methods": {"AddFull": [{"reply": []}, {"error": {"name": "org.example.Error.No",
                                  "message": "refused"}}]}})");
    // One request with the error expected for it. data_after is the data handed back, which equals
    // the input in these cases.
    struct Case {
        QJsonObject data;
        QVariantMap hints;
        int code;
        const char *message;
        const char *data_after;
    } cases[] = {
        // Names without descriptors share nothing, at once.
        {{{"uri", "/a/x.txt"}}, {{"readFiles", QStringList{"uri"}}}, 0, "", R"({"uri":"/a/x.txt"})"},
        {{{"uri", "/a/x.txt"}},
         {{"readFiles", QStringList{"uri"}}, {"readFds", fds({open("x.txt"), open("y.txt")})}},
         Error::InvalidArgs,
         "Not all file names where provided",
         R"({"uri":"/a/x.txt"})"},
        // The portal answers no ids, then refuses.
        {{{"uri", "/a/x.txt"}},
         {{"readFiles", QStringList{"uri"}}, {"readFds", fds({open("x.txt")})}},
         Error::Failed,
         "",
         R"({"uri":"/a/x.txt"})"},
        {{{"uri", "/a/x.txt"}},
         {{"readFiles", QStringList{"uri"}}, {"readFds", fds({open("x.txt")})}},
         Error::Failed,
         "refused",
         R"({"uri":"/a/x.txt"})"},
    };
    for (const Case &c : cases) {
        const Shared result = share(c.data, c.hints);
        EXPECT_EQ(result.error.code(), c.code) << c.message;
        EXPECT_EQ(result.error.message().toStdString(), c.message);
        EXPECT_EQ(QJsonDocument(result.data).toJson(QJsonDocument::Compact).toStdString(), c.data_after);
        // A failed share leaves no document behind, so a caller can go on with the data it sent.
        EXPECT_TRUE(result.documents.isEmpty());
    }
}

TEST_F(IntentClientsTest, SharesOnlyTheNamesThatHaveDescriptors)
{
    const auto stand = portal(R"({"mountpoint": "/m"})");
    const QJsonObject data = json(R"({"files": ["/a/one.txt", "/a/two.txt"]})");
    // Two names match but there is one descriptor: the first name is shared, the second keeps its
    // value and no error is raised. The opposite, more descriptors than names, gives InvalidArgs
    // in the test above.
    const Shared result = share(data, {{"writeFiles", QStringList{"files[*]"}}, {"writeFds", fds({open("one.txt")})}});
    EXPECT_EQ(result.error.code(), 0);
    EXPECT_EQ(QJsonDocument(result.data).toJson(QJsonDocument::Compact).toStdString(),
              R"({"files":["/m/by-app/org.example.viewer/doc1/one.txt","/a/two.txt"]})");
}

TEST_F(IntentClientsTest, SharesOneFileWriteOnly)
{
    const auto stand = portal(R"({"mountpoint": "/m"})");
    DocumentPortal documents;
    std::optional<QString> shared;
    documents.shareFile("/a/x.txt", open("x.txt"), "org.example.viewer", QIODevice::WriteOnly,
                        [&](const QString &document, const Error &) { shared = document; });
    // An assertion that ends the test, because the next line reads the optional and must not do so
    // while it is empty.
    ASSERT_TRUE(spinUntil([&] { return shared.has_value(); }));
    EXPECT_EQ(shared->toStdString(), "/m/by-app/org.example.viewer/doc1/x.txt");
    // Write-only access asks for "write" alone, whereas files shared through "writeFiles" get both
    // "read" and "write".
    EXPECT_NE(args(stand->records().at(0)).find(R"(["write"]])"), std::string::npos);
}

TEST_F(IntentClientsTest, TellsTheWindowModelOfALaunch)
{
    const auto stand = standIn("glimmark-standin", "org.tuvomobile.glimmark");
    windowModelLaunchProcess("org.example.viewer");
    const auto records = stand->waitForRecords(1);
    EXPECT_EQ(boost::json::value_to<std::string>(records[0].at("member")), "launchProcess");
    EXPECT_EQ(args(records[0]), R"(["org.example.viewer"])");
}

namespace {

/// A handler application's intent object: answers "HandleIntent" as the test says and keeps the call.
class Handler : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Returning true tells Qt that the message has been dealt with; on false Qt would treat the
    // call as unhandled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        received = message;
        connection.send(answer(message));
        return true;
    }
    // Has to be set before a call arrives, since invoking an empty std::function throws.
    std::function<QDBusMessage(const QDBusMessage &)> answer;
    QDBusMessage received;
};

} // namespace

TEST_F(IntentClientsTest, DeliversIntentsToHandlersAndMapsTheirReplies)
{
    // Comes before the first message, because the JSON objects travel as a{sv} dictionaries and Qt
    // needs the type registered to marshal them.
    DBus::registerTypes();
    // The handler sits on a connection of its own, whose unique name is then the address the
    // invoker calls.
    QDBusConnection handlerBus = commonConnection("handler");
    Handler handler;
    handlerBus.registerVirtualObject("/ru/zyl/Launchwright/IntentHandler1", &handler);
    const HandlerInvoker invoke = dbusHandlerInvoker();

    struct Outcome {
        QJsonObject result;
        QVariantMap hints;
        Error error;
    };
    // Sends the same intent each time and is answered by whatever handler.answer holds at that
    // moment, so a test step sets the answer first.
    auto deliver = [&] {
        std::optional<Outcome> outcome;
        invoke(handlerBus.baseService(), "Share", json(R"({"uri": "/a", "n": [1, 2]})"),
               [&](const QJsonObject &result, const QVariantMap &hints, const Error &error) {
                   outcome = Outcome{result, hints, error};
               });
        spinUntil([&] { return outcome.has_value(); });
        // Code 99 marks a missing answer, so that it cannot pass for success, which is code 0.
        return outcome.value_or(Outcome{{}, {}, Error(99, "no answer")});
    };

    handler.answer = [](const QDBusMessage &call) {
        return call.createReply(QVariantList{QVariant::fromValue(QJsonObject{{"ok", true}}), QVariantMap{{"h", 1}}});
    };
    const Outcome answered = deliver();
    EXPECT_EQ(handler.received.member().toStdString(), "HandleIntent");
    EXPECT_EQ(handler.received.interface().toStdString(), "ru.zyl.Launchwright.IntentHandler1");
    // The intent name as a string and its data as a dictionary, in that order.
    EXPECT_EQ(handler.received.signature().toStdString(), "sa{sv}");
    EXPECT_EQ(answered.error.code(), 0);
    EXPECT_EQ(QJsonDocument(answered.result).toJson(QJsonDocument::Compact).toStdString(), R"({"ok":true})");
    EXPECT_EQ(answered.hints.value("h").toInt(), 1);

    // A reply of another type gives an empty result, not a failure.
    handler.answer = [](const QDBusMessage &call) { return call.createReply(QVariantList{QString("text")}); };
    const Outcome odd = deliver();
    EXPECT_EQ(odd.error.code(), 0);
    EXPECT_TRUE(odd.result.isEmpty());

    handler.answer = [](const QDBusMessage &call) { return call.createErrorReply("org.example.Error.Busy", "busy"); };
    const Outcome failed = deliver();
    // The D-Bus error name gives way to HandlerFailed, while the handler's own text "busy" is
    // kept.
    EXPECT_EQ(failed.error.code(), Error::HandlerFailed);
    EXPECT_EQ(failed.error.message().toStdString(), "busy");
    // The handler is a local object, so it is taken off the connection before it is destroyed.
    handlerBus.unregisterObject("/ru/zyl/Launchwright/IntentHandler1");
}
