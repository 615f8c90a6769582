/*
 * Tests how an intent finds the application that handles it. Candidates come from the intent name
 * or from the type of the content in the request, a caller check limits who may start whom, and a
 * resolver service on the bus is asked when the choice stays open. The fixture writes desktop
 * entries and package files with signer ids, then loads the registry; tests that add or change
 * entries load it again. choose() turns the asynchronous choice into a plain return value.
 */
#include "Core/IntentKeys.h"
#include "Core/IntentResolver.h"
#include "Core/IntentUtils.h"
#include "IntentTestSupport.h"

#include <QJsonArray>
#include <QUrl>
#include <algorithm>
#include <boost/json.hpp>
#include <optional>

using namespace Core;
using IntentUtils::HandlerCandidates;

namespace {

class HandlerChoiceTest : public IntentFixture {
protected:
    // The four applications differ in one respect each: editor handles text/plain without
    // declaring OpenURI, sharer has an intent but no type, and web has only a URL scheme. Viewer
    // and editor share signer A, while sharer has signer B. The registry is loaded last so that it
    // sees all these files.
    void SetUp() override
    {
        app("viewer", "OpenURI;Share", "text/plain;");
        app("editor", "Share", "text/plain;");
        app("sharer", "Share");
        app("web", "", "x-scheme-handler/https;");
        writePackageFile("org.example.viewer", "talvor.pkg", "[certificate]\nid=A\n");
        writePackageFile("org.example.editor", "talvor.pkg", "[certificate]\nid=A\n");
        writePackageFile("org.example.sharer", "talvor.pkg", "[certificate]\nid=B\n");
        registry();
    }

    QString textFile() { return QString::fromStdString(dir.write("files/x.txt", "text\n").string()); }

    /// The handler chosen, waiting for the resolver when it is asked.
    std::pair<QString, Error> choose(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                                     const ClientInfo &client = {})
    {
        // The callback may run during the call or later from the event loop; the optional covers
        // both. If it never runs, the "(no answer)" text makes a comparison of the handler fail
        // visibly, though the error code then reads as no error.
        std::optional<std::pair<QString, Error>> result;
        IntentUtils::chooseHandler(&resolver, intent, hints, data, client,
                                   [&](const QString &handler, const Error &error) { result.emplace(handler, error); });
        spinUntil([&] { return result.has_value(); });
        return result.value_or(std::pair<QString, Error>{"(no answer)", Error()});
    }

    IntentResolver resolver;
};

const ClientInfo Sharer{false, "org.example.sharer"};
// The instance suffix must be ignored when the caller is identified, because the signer is
// recorded for org.example.viewer.
const ClientInfo Viewer{false, "org.example.viewer.instance_12"};

} // namespace

TEST_F(HandlerChoiceTest, TurnsHandlerNamesIntoIds)
{
    // The dash is written as its hex code, 2d, after an underscore, and a plain desktop file name
    // gets a fixed prefix. A name that already is an application id stays as it is.
    EXPECT_EQ(IntentUtils::applicationIdFromHandler("my-app.desktop").toString(), "ru.zyl.my_2dapp");
    EXPECT_EQ(IntentUtils::applicationIdFromHandler("org.example.viewer").toString(), "org.example.viewer");
    EXPECT_TRUE(IntentUtils::applicationIdFromHandler("").isEmpty());
}

TEST_F(HandlerChoiceTest, RestrictsNonPrivilegedCallersToTheirOrganisationAndSigner)
{
    // Viewer may start editor because organisation and signer both match. Sharer fails on the
    // signer, org.other.viewer on the organisation. A caller without an id is refused unless it is
    // privileged, in which case nothing is compared.
    struct Case {
        ClientInfo client;
        const char *named;
        int code;
    } cases[] = {
        {Viewer, "org.example.editor", Error::NoError},
        {Viewer, "org.example.sharer", Error::AccessDenied},
        {Viewer, "org.other.viewer", Error::AccessDenied},
        {ClientInfo{false, ""}, "org.example.editor", Error::AccessDenied},
        {ClientInfo{true, ""}, "org.other.viewer", Error::NoError},
    };
    for (const Case &c : cases) {
        const Error error = IntentUtils::checkCaller(ApplicationId(c.named), c.client);
        EXPECT_EQ(error.code(), c.code) << c.named;
        if (c.code) {
            EXPECT_EQ(error.message().toStdString(), std::string("Client not allowed to start ") + c.named);
        }
    }
}

TEST_F(HandlerChoiceTest, ComputesCandidatesByTheIntentAndTheRequestsUri)
{
    const QString uri = QUrl::fromLocalFile(textFile()).toString();
    // "mimeContent" names places in this object, and list[*] stands for every array element. The
    // empty first element must not stop the second from being used.
    const QJsonObject data{{"uri", uri}, {"list", QJsonArray{"", uri}}};
    struct Case {
        const char *intent;
        QVariantMap hints;
        QStringList candidates;
        const char *preferred;
    } cases[] = {
        {"Share", {}, {"org.example.editor", "org.example.sharer", "org.example.viewer"}, ""},
        {"Share", {{"mimeContent", QStringList{"list[*]"}}}, {"org.example.editor", "org.example.viewer"}, ""},
        {"Share",
         {{"preferredHandler", "org.example.sharer"}},
         {"org.example.editor", "org.example.sharer", "org.example.viewer"},
         "org.example.sharer"},
        {"OpenURI", {{"mimeContent", QStringList{"uri"}}}, {"org.example.editor", "org.example.viewer"}, ""},
        {"Nothing", {}, {}, ""},
        {"OpenURI", {}, {"org.example.viewer"}, "org.example.viewer"},
    };
    for (const Case &c : cases) {
        HandlerCandidates found;
        ASSERT_EQ(IntentUtils::resolveHandlers(c.intent, c.hints, data, {}, found).code(), 0);
        // Sorted so that the test does not depend on the order in which candidates are found.
        QStringList sorted = found.candidates;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.candidates) << c.intent;
        EXPECT_EQ(found.preferred.toStdString(), c.preferred) << c.intent;
    }
}

TEST_F(HandlerChoiceTest, FiltersSchemeHandlersButKeepsMimeHandlers)
{
    const QJsonObject data{{"uri", "https://h.example/page"}};
    // Naming the scheme and the word "all" must both remove the scheme handler.
    for (const char *ignored : {"https", "all"}) {
        HandlerCandidates found;
        const QVariantMap hints{{"mimeContent", QStringList{"uri"}}, {"ignoreSchemes", QStringList{ignored}}};
        IntentUtils::resolveHandlers("OpenURI", hints, data, {}, found);
        EXPECT_FALSE(found.candidates.contains("org.example.web")) << ignored;
    }
    // Without the hint the same request does find web, so its absence above is due to the filter.
    HandlerCandidates found;
    IntentUtils::resolveHandlers("OpenURI", {{"mimeContent", QStringList{"uri"}}}, data, {}, found);
    EXPECT_TRUE(found.candidates.contains("org.example.web"));
}

TEST_F(HandlerChoiceTest, RefusesAPreferredHandlerOfAnotherSigner)
{
    HandlerCandidates found;
    const Error error =
        IntentUtils::resolveHandlers("Share", {{"preferredHandler", "org.example.sharer"}}, {}, Viewer, found);
    EXPECT_EQ(error.code(), Error::AccessDenied);
    // The refusal must also come through the full choice, not just from the candidate step.
    EXPECT_EQ(choose("Share", {{"preferredHandler", "org.example.sharer"}}, {}, Viewer).second.code(),
              Error::AccessDenied);
}

TEST_F(HandlerChoiceTest, AnswersThePrivilegedOpenOfADesktopFileWithItsApplication)
{
    // The desktop file itself is what gets opened. Its application section names
    // org.example.viewer, and that answer wins over the preferred editor given in the hints.
    const QString file = systemApp("viewer.desktop", entry("MimeType=text/plain;\n[X-Application]\n"
                                                           "OrganizationName=org.example\nApplicationName=viewer\n"
                                                           "Intents=OpenURI;Share\n"));
    registry();
    const QVariantMap hints{{"mimeContent", QStringList{"uri"}}, {"preferredHandler", "org.example.editor"}};
    const auto [handler, error] = choose("OpenURI", hints, {{"uri", QUrl::fromLocalFile(file).toString()}});
    EXPECT_EQ(handler.toStdString(), "org.example.viewer");
}

TEST_F(HandlerChoiceTest, AsksTheResolverAndRecordsTheChoiceAsDefault)
{
    // Starts a fake resolver that picks editor and asks for it to be stored as the default.
    const auto stand = standIn("intentresolver-standin", "ru.talvoros.intentresolver",
                               R"({"methods": {"ResolveIntent": {"reply": {"handler": "org.example.editor",
                                   "hints": {"setAsDefaultHandler": true}}}}})");
    const QString uri = QUrl::fromLocalFile(textFile()).toString();
    const auto [handler, error] = choose("OpenURI", {{"mimeContent", QStringList{"uri"}}}, {{"uri", uri}});
    EXPECT_EQ(handler.toStdString(), "org.example.editor");
    EXPECT_EQ(error.code(), 0);
    const auto records = stand->records();
    ASSERT_EQ(records.size(), 1u);
    // The fourth argument holds the candidates. Two applications handle text/plain and no default
    // exists yet, so the user has to be asked.
    EXPECT_EQ(boost::json::serialize(records[0].at("args").as_array()[3]),
              R"(["org.example.editor","org.example.viewer"])");
    EXPECT_NE(readMimeapps().find("text/plain=editor.desktop"), std::string::npos) << readMimeapps();

    // The recorded default is settled without the user, unless a dialog is asked for.
    registry();
    EXPECT_EQ(choose("OpenURI", {{"mimeContent", QStringList{"uri"}}}, {{"uri", uri}}).first.toStdString(),
              "org.example.editor");
    // Still one record: the second choice was answered from the stored default.
    EXPECT_EQ(stand->records().size(), 1u);
    // showDialog forces the question again, and the default is then passed along in the hints, the
    // third argument, as a suggestion.
    choose("OpenURI", {{"mimeContent", QStringList{"uri"}}, {"showDialog", true}}, {{"uri", uri}});
    const auto asked = stand->waitForRecords(2);
    EXPECT_EQ(boost::json::serialize(asked[1].at("args").as_array()[2]),
              R"({"defaultCandidate":"org.example.editor"})");
}

TEST_F(HandlerChoiceTest, ReportsTheResolversErrorsAndAnEmptyChoiceWithoutDialog)
{
    // No application declares this intent, so the choice fails before any resolver is running; the
    // hint keeps an error dialog from being requested.
    EXPECT_EQ(choose("Nothing", {{"suppressErrorDialog", true}}, {}).second.code(), Error::HandlerNotFound);

    // Two bus errors have their own codes, and the unrelated third one falls back to Failed.
    struct Case {
        const char *error;
        int code;
    } cases[] = {
        {"org.freedesktop.DBus.Error.NotSupported", Error::HandlerNotFound},
        {"org.freedesktop.DBus.Error.InvalidArgs", Error::InvalidArgs},
        {"org.example.Error.Other", Error::Failed},
    };
    for (const Case &c : cases) {
        const auto stand = standIn("intentresolver-standin", "ru.talvoros.intentresolver",
                                   std::string(R"({"methods": {"ResolveIntent": {"error": {"name": ")") + c.error +
                                       R"(", "message": "m"}}}})");
        // Share has three candidates and no preferred one, so each turn really reaches the fake
        // service.
        const auto [handler, error] = choose("Share", {}, {});
        EXPECT_EQ(error.code(), c.code) << c.error;
        EXPECT_EQ(error.message().toStdString(), "m");
        EXPECT_TRUE(handler.isEmpty());
    }
}
