/*
 * Checks the validator's logger through what it writes to standard error and the state it keeps.
 * Messages come from sets, functions that turn an id and arguments into a level and a text; the
 * tests use the general set and two small ones of their own. They cover repeated messages, level
 * prefixes and colours, messages that cannot be built, and the range of flags.
 */
#include "validator/Logger.h"
#include "validator/messages/GeneralMessages.h"

#include "validator/tests/CapturedStderr.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using TestSupport::capturedStderr;
using Validator::Logger;
using Validator::LogLevel;
using Validator::Message;

namespace {

const std::string kFallbackLine = "(INFO)\t\t[validator] Error while construct message\n";

// A set whose id is the level, so that one text can be logged at every level.
Message loggedLevelSet(unsigned id, const std::vector<std::string> &args)
{
    // Ids 0 to 3 stand for warning, error, critical and info, and 4 is a level that prints
    // nothing. `at` throws if no argument is given.
    return {static_cast<LogLevel>(id), args.at(0)};
}

Message throwingSet(unsigned, const std::vector<std::string> &)
{
    throw std::bad_alloc();
}

// The colour setting is static and so shared by all loggers; the destructor switches it off again,
// even when a test leaves its scope early.
class ColouredOutput {
public:
    explicit ColouredOutput(bool colored) { Logger::setColored(colored); }
    ~ColouredOutput() { Logger::setColored(false); }
};

TEST(Logger, PrintsEachMessageOnceButCountsEveryReport)
{
    Logger logger;
    EXPECT_EQ(capturedStderr([&] {
                  logger.log<Validator::Messages::general>(2);
                  logger.log<Validator::Messages::general>(2);
              }),
              "(ERROR)\t\t[debug] Debug symbols or sources must not be included\n");
    EXPECT_TRUE(logger.hasErrors());

    // Resetting clears the error state but not the memory of printed messages: the same report
    // stays silent afterwards, yet sets the error state again.
    logger.resetStatus();
    EXPECT_FALSE(logger.hasErrors());
    EXPECT_EQ(capturedStderr([&] { logger.log<Validator::Messages::general>(2); }), "");
    EXPECT_TRUE(logger.hasErrors());
    EXPECT_FALSE(logger.hasCriticals());
}

TEST(Logger, LevelIsPartOfAMessagesIdentity)
{
    Logger logger;
    EXPECT_EQ(capturedStderr([&] {
                  // The two messages share their text and differ only in level, and both are
                  // printed.
                  logger.log<loggedLevelSet>(0, {"same"});
                  logger.log<loggedLevelSet>(1, {"same"});
              }),
              "(WARNING)\tsame\n(ERROR)\t\tsame\n");
}

TEST(Logger, LevelsDecidePrefixColourAndMarkers)
{
    // Errors and criticals are tracked apart, so a critical message does not make hasErrors()
    // true. In the coloured form the escape codes enclose the prefix only and end before the text.
    const struct {
        unsigned level;
        std::string plain;
        std::string coloured;
        bool errors;
        bool criticals;
    } cases[] = {
        {0, "(WARNING)\tx\n", "\033[33m(WARNING)\t\033[mx\n", false, false},
        {1, "(ERROR)\t\tx\n", "\033[31m(ERROR)\t\t\033[mx\n", true, false},
        {2, "(CRITICAL)\tx\n", "\033[31m(CRITICAL)\t\033[mx\n", false, true},
        {3, "(INFO)\t\tx\n", "\033[1m(INFO)\t\t\033[mx\n", false, false},
        {4, "", "", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        Logger plain;
        EXPECT_EQ(capturedStderr([&] { plain.log<loggedLevelSet>(c.level, {"x"}); }), c.plain);
        EXPECT_EQ(plain.hasErrors(), c.errors);
        EXPECT_EQ(plain.hasCriticals(), c.criticals);

        // Created after the plain check and destroyed at the end of each round, so the next round
        // starts without colour. A second logger is needed because the first has already printed
        // this message.
        const ColouredOutput coloured(true);
        Logger colouredLogger;
        EXPECT_EQ(capturedStderr([&] { colouredLogger.log<loggedLevelSet>(c.level, {"x"}); }), c.coloured);
    }
}

TEST(Logger, MessageThatCannotBeBuiltBecomesOneInfoLine)
{
    Logger logger;
    // The three calls fail in different ways but end in the same fallback text, which is therefore
    // printed once. It has info level, so neither error state is set.
    EXPECT_EQ(capturedStderr([&] {
                  logger.log<Validator::Messages::general>(5, {"x"}); // no such id
                  logger.log<Validator::Messages::general>(0);        // missing argument
                  logger.log<throwingSet>(0);
              }),
              kFallbackLine);
    EXPECT_FALSE(logger.hasErrors());
    EXPECT_FALSE(logger.hasCriticals());
}

TEST(Logger, FlagsZeroToThirteenExistAndNoOthers)
{
    Logger logger;
    for (unsigned key = 0; key <= 13; ++key) {
        EXPECT_FALSE(logger.getFlag(key));
        logger.setFlag(key, true);
        EXPECT_TRUE(logger.getFlag(key));
    }
    EXPECT_EQ(capturedStderr([&] { logger.setFlag(14, true); }), "[validator] Unable to set flag with key: \"14\"\n");
    // Starts as true so that the false checked below can only come from getFlag(), which answers
    // an unknown key with a message and false.
    bool value = true;
    EXPECT_EQ(capturedStderr([&] { value = logger.getFlag(14); }), "[validator] Unable to get flag with key: \"14\"\n");
    EXPECT_FALSE(value);
}

} // namespace
