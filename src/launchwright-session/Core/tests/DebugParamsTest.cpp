/*
 * Checks how the key-value map of a debug request becomes a DebugParams value. One test varies the
 * sandbox and environment entries case by case, the other fills the remaining fields together.
 */
#include "Core/DebugParams.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using Core::DebugParams;

TEST(DebugParams, ReadsTheDebugRequestsKeys)
{
    // The field has the opposite sense of the key: "sandbox" false gives sandboxDisabled true, and
    // an absent key leaves the sandbox on. The text "false" counts like the boolean, and a single
    // environment string becomes a list of one.
    const struct {
        const char *name;
        QVariantMap map;
        bool sandboxDisabled;
        QStringList environment;
    } cases[] = {
        {"empty", {}, false, {}},
        {"sandbox false", {{"sandbox", false}}, true, {}},
        {"sandbox text false", {{"sandbox", QStringLiteral("false")}}, true, {}},
        {"sandbox true", {{"sandbox", true}}, false, {}},
        {"environment as one string", {{"environment", QStringLiteral("A=1")}}, false, {"A=1"}},
        {"environment list", {{"environment", QStringList{"A=1", "B=2"}}}, false, {"A=1", "B=2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DebugParams params = DebugParams::fromVariantMap(c.map);
        EXPECT_EQ(params.sandboxDisabled, c.sandboxDisabled);
        EXPECT_EQ(params.environment, c.environment);
    }
}

TEST(DebugParams, TakesEveryFieldFromItsKeyAndIgnoresOthers)
{
    // The unknown key carries a number to show that it is ignored whatever its type, and without
    // disturbing its neighbours.
    const DebugParams params = DebugParams::fromVariantMap({{"firejailParams", QStringList{"--x"}},
                                                            {"applicationWrapper", QStringList{"gdbserver", ":1"}},
                                                            {"commandLineParams", QStringList{"/usr/bin/a", "b c"}},
                                                            {"stdoutFile", "/tmp/out"},
                                                            {"stderrFile", "/tmp/err"},
                                                            {"unknown", 5}});
    EXPECT_EQ(params.firejailParams, QStringList{"--x"});
    EXPECT_EQ(params.applicationWrapper, (QStringList{"gdbserver", ":1"}));
    EXPECT_EQ(params.commandLineParams, (QStringList{"/usr/bin/a", "b c"}));
    EXPECT_EQ(params.stdoutFile, "/tmp/out");
    EXPECT_EQ(params.stderrFile, "/tmp/err");
    // No "sandbox" key was given, so the default applies.
    EXPECT_FALSE(params.sandboxDisabled);
}
