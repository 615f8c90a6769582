/*
 * Checks the mapping from error codes to bus names and fixed messages, and the Error exception
 * that carries a code together with a detailed text. The two texts serve different readers: what()
 * returns the detail, while the code leads through errorDescription or the category to the fixed
 * wording.
 */
#include "core/Error.h"
#include "core/SetguardErrorCodeCategory.h"

#include <gtest/gtest.h>

using namespace Setguard::Core;

TEST(ErrorDescription, EveryCodeHasItsBusNameAndFixedMessage)
{
    const struct {
        // A plain int rather than ErrorCode, so that numbers outside the enum such as 42 and -1
        // can be listed too.
        int code;
        const char *name;
        const char *message;
    } cases[] = {
        {0, "ru.zyl.Setguard.Error.None", "No error occurred"},
        {1, "ru.zyl.Setguard.Error.Internal", "Internal error occurred"},
        {2, "ru.zyl.Setguard.Error.NotExistingKey", "Trying to change non existing key"},
        {3, "ru.zyl.Setguard.Error.InvalidType", "Trying to set value of invalid type"},
        {4, "ru.zyl.Setguard.Error.InvalidValue", "Trying to set invalid value"},
        {5, "ru.zyl.Setguard.Error.Forbidden", "Trying to change an unavailable configuration"},
        {6, "ru.zyl.Setguard.Error.NotConfigurable", "Application does not support managed configuration"},
        {7, "ru.zyl.Setguard.Error.InvalidUserId", "Invalid user identifier"},
        {8, "ru.zyl.Setguard.Error.UnsupportedType", "Type is not supported"},
        // Codes without a row fall back to Internal rather than failing the reply.
        {42, "ru.zyl.Setguard.Error.Internal", "Internal error occurred"},
        {-1, "ru.zyl.Setguard.Error.Internal", "Internal error occurred"},
        {9, "ru.zyl.Setguard.Error.Internal", "Internal error occurred"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Converted to std::string so that the texts are compared by content and not by pointer.
        EXPECT_EQ(errorDescription(c.code), std::make_pair(std::string(c.name), std::string(c.message)));
        // The category must give the same message as the description, fallback included: 42 yields
        // "Internal error occurred" from both.
        EXPECT_EQ(SetguardErrorCodeCategory::instance().message(c.code), c.message);
    }
}

TEST(Error, CarriesTheDetailedTextForTheLogAndTheCodeForTheCaller)
{
    const Error error(6, SetguardErrorCodeCategory::instance(),
                      "Application 'org.example.app' does not support configuration");

    // The text comes back exactly as given, without the code's fixed message appended to it.
    EXPECT_STREQ(error.what(), "Application 'org.example.app' does not support configuration");
    EXPECT_STREQ(error.code().category().name(), "Setguard");
    EXPECT_EQ(error.code(), make_error_code(ErrorCode::NotConfigurable));
    // Compares with the bare enumerator, which works through its implicit conversion; the line
    // before makes the error code explicitly.
    EXPECT_EQ(error.code(), ErrorCode::NotConfigurable);
    EXPECT_EQ(errorDescription(error.code().value()).first, "ru.zyl.Setguard.Error.NotConfigurable");
    EXPECT_EQ(error.code().message(), "Application does not support managed configuration");
}

TEST(Error, EqualWhenCodeCategoryAndTextAgree)
{
    const Error error(ErrorCode::Forbidden, "limit");
    // Forbidden is code 5, so building from the enumerator and building from number and category
    // must give equal errors.
    EXPECT_EQ(error, Error(5, SetguardErrorCodeCategory::instance(), "limit"));
    EXPECT_FALSE(error == Error(ErrorCode::Forbidden, "other"));
    EXPECT_FALSE(error == Error(ErrorCode::InvalidType, "limit"));
    // Number and text agree here and the category alone differs, which is enough to make the
    // errors unequal. The two checks before it vary the text and the code in the same way.
    EXPECT_FALSE(error == Error(5, std::generic_category(), "limit"));

    // Copying must preserve code, category and text, since equality looks at all three.
    const Error copy = error;
    EXPECT_EQ(copy, error);
}
