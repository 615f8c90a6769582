/*
 * Checks how the manager keeps registered terms in a dconf key and shows them again through a
 * front end. SetUp resets that key in the one shared session, so what one test stored does not
 * reach the next. The tests call the manager directly and compare its return values, the text read
 * back from dconf, and the ids and configs the front end collected.
 */
#include "AskWindowWorld.h"

#include <gtest/gtest.h>
#include <support/qt/SpinUntil.h>

namespace {

const std::string PendingKey = "/desktop/glimmark-vinta-home/askwindow/pending";

class TermsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { AskWindowWorld::session(); }
    void SetUp() override { AskWindowWorld::session().dconf({"reset", PendingKey}); }

    static std::string stored()
    {
        std::string value = AskWindowWorld::session().dconf({"read", PendingKey});
        // The output ends with a line break; without it, an unset key reads as "".
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    AskWindowManager manager{60000, 5000};
    // Built from the manager, which therefore has to stay declared first.
    FrontEnd frontEnd{manager, false};
};

QVariantMap terms(const QString &name)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("title"), QStringLiteral("Terms of ") + name}};
}

TEST_F(TermsTest, RegisteringTwiceKeepsOneEntryAndTheLastUnregisterUnsetsTheKey)
{
    EXPECT_TRUE(manager.registerTerms(terms(QStringLiteral("eula"))));
    EXPECT_TRUE(manager.registerTerms(terms(QStringLiteral("eula"))));
    EXPECT_EQ(manager.registeredTerms(), QVariantList{terms(QStringLiteral("eula"))});
    const std::string once = stored();
    EXPECT_EQ(once, "[<{'name': <'eula'>, 'title': <'Terms of eula'>}>]");

    EXPECT_FALSE(manager.unregisterTerms(terms(QStringLiteral("other"))));
    EXPECT_EQ(stored(), once);
    EXPECT_FALSE(manager.registerTerms({{QStringLiteral("title"), QStringLiteral("nameless")}}));
    EXPECT_FALSE(manager.unregisterTerms({}));

    EXPECT_TRUE(manager.unregisterTerms(terms(QStringLiteral("eula"))));
    EXPECT_EQ(stored(), "");
    EXPECT_TRUE(manager.registeredTerms().isEmpty());
}

TEST_F(TermsTest, PendingTermsAreShownAgainInOrder)
{
    manager.showPendingPrompts();
    EXPECT_TRUE(frontEnd.ids.isEmpty());

    manager.registerTerms(terms(QStringLiteral("first")));
    manager.registerTerms(terms(QStringLiteral("second")));
    manager.showPendingPrompts();
    // An ASSERT, because the at(0) and at(1) calls below need both entries.
    ASSERT_EQ(frontEnd.ids.size(), 2);
    EXPECT_EQ(frontEnd.ids.at(1), frontEnd.ids.at(0) + 1);
    EXPECT_EQ(frontEnd.configs.at(0), terms(QStringLiteral("first")));
    EXPECT_EQ(frontEnd.configs.at(1), terms(QStringLiteral("second")));
}

TEST_F(TermsTest, AnInformationWindowAlwaysHasItsThreeTexts)
{
    manager.showInfoWindow(QString(), QString(), QString());
    ASSERT_EQ(frontEnd.configs.size(), 1);
    // QVariantMap gives its keys sorted, hence the alphabetical list; texts passed in empty still
    // have their keys.
    EXPECT_EQ(frontEnd.configs.at(0).keys(),
              (QStringList{QStringLiteral("body"), QStringLiteral("subtitle"), QStringLiteral("title")}));
}

} // namespace
