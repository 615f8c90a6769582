/*
 * Checks the message sets, each a callable that turns an id and a list of arguments into a level
 * and a finished text. One table compares selected messages word for word, a second fixes the
 * range of ids in each set, and the last test covers calls with too few arguments. An unknown id
 * and a missing argument raise the same exception type, so each test has to rule out the other
 * cause.
 */
#include "validator/messages/AttestationMessages.h"
#include "validator/messages/CapabilitiesMessages.h"
#include "validator/messages/DesktopMessages.h"
#include "validator/messages/GeneralMessages.h"
#include "validator/messages/IntentsMessages.h"
#include "validator/messages/KestjailMessages.h"
#include "validator/messages/MetaMessages.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using Validator::LogLevel;
using Validator::Message;
using Validator::MessageBuilder;

namespace {

// Arguments go into the text unchanged: quotes are not escaped, and an empty argument leaves "''"
// or "[]" behind. The expected text has no level prefix, because the level is a separate member of
// Message.
TEST(MessageSets, InsertArgumentsVerbatim)
{
    const struct {
        MessageBuilder set;
        unsigned id;
        std::vector<std::string> args;
        LogLevel level;
        std::string text;
    } cases[] = {
        {Validator::Messages::desktop,
         13,
         {"Foo", "X-Talvor-Application", "Permissions"},
         LogLevel::ERROR,
         "[desktop] invalid value 'Foo' in 'X-Talvor-Application/Permissions' field"},
        {Validator::Messages::desktop,
         14,
         {"#12", "X-Talvor-SplashScreen", "Color"},
         LogLevel::ERROR,
         "[desktop] invalid value '#12' in 'X-Talvor-SplashScreen/Color' field. \n"
         "The expected value is a color in hex format (#RRGGBB)."},
        {Validator::Messages::desktop, 2, {""}, LogLevel::ERROR, "[desktop] '' group is disallowed"},
        {Validator::Messages::desktop,
         1,
         {},
         LogLevel::WARNING,
         "Desktop file is missing, no validation for kestjail section"},
        {Validator::Messages::intents,
         14,
         {"internet", "lte"},
         LogLevel::ERROR,
         "Unknown internet condition subtype: lte"},
        {Validator::Messages::kestjail, 4, {""}, LogLevel::ERROR, "[] Permission is not allowed"},
        {Validator::Messages::kestjail,
         7,
         {"talvor"},
         LogLevel::ERROR,
         "[kestjail] ApplicationName contains reserved prefix talvor"},
        {Validator::Messages::attestation,
         0,
         {"it's", "Attestation"},
         LogLevel::ERROR,
         "[desktop] invalid key 'it's' in 'Attestation' group"},
        {Validator::Messages::capabilities,
         1,
         {"a", "Camera"},
         LogLevel::ERROR,
         "[desktop] invalid value 'a' for 'Camera' key"},
        // One argument used twice; arguments beyond the text's are ignored.
        {Validator::Messages::meta,
         3,
         {"libfoo.so.1", "unused"},
         LogLevel::ERROR,
         "[libfoo.so.1] Provides: libfoo.so.1 is not allowed in RPM"},
        // Placeholders inside an argument are not expanded again.
        {Validator::Messages::meta,
         13,
         {"/usr/{2}", "file"},
         LogLevel::ERROR,
         "[/usr/{2}] Group or World writable file"},
        {Validator::Messages::general, 4, {"/usr/bin/x"}, LogLevel::ERROR, "[/usr/bin/x] Hardcoded path found"},
    };
    for (const auto &c : cases) {
        // The expected text identifies the row when a check inside the loop fails.
        SCOPED_TRACE(c.text);
        const Message message = c.set(c.id, c.args);
        EXPECT_EQ(message.level, c.level);
        EXPECT_EQ(message.text, c.text);
    }
}

// Ids run from 0 to size - 1. For the desktop set with 16 messages, id 15 must build and id 16
// must throw, so adding or removing a message means changing the size here.
TEST(MessageSets, HaveExactlyTheirIds)
{
    const struct {
        const char *name;
        MessageBuilder set;
        unsigned size;
    } sets[] = {
        {"general", Validator::Messages::general, 5},           {"meta", Validator::Messages::meta, 23},
        {"desktop", Validator::Messages::desktop, 16},          {"intents", Validator::Messages::intents, 15},
        {"kestjail", Validator::Messages::kestjail, 21},        {"attestation", Validator::Messages::attestation, 3},
        {"capabilities", Validator::Messages::capabilities, 2},
    };
    // Three arguments are enough for the last message of each set. With fewer, std::out_of_range
    // could come from a missing argument and would no longer prove that the id is unknown.
    const std::vector<std::string> args{"a", "b", "c"};
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        EXPECT_NO_THROW(s.set(s.size - 1, args));
        EXPECT_THROW(s.set(s.size, args), std::out_of_range);
    }
}

// Both ids exist, so the exception can only come from the argument list. Intents message 14 builds
// in the table above with "internet" and "lte"; without the second argument it must throw and not
// return a text with a gap.
TEST(MessageSets, MissingArgumentFailsTheBuilder)
{
    EXPECT_THROW(Validator::Messages::intents(14, {"internet"}), std::out_of_range);
    EXPECT_THROW(Validator::Messages::meta(18, {"/usr/bin/x"}), std::out_of_range);
}

} // namespace
