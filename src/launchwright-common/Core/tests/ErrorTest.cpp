/*
 * Checks how Core::Error reports success, what it lets clients see and how it prints. Table cases
 * push codes through forClient() with one shared detail text.
 */
#include "Core/Error.h"

#include "Core/tests/QtPrinters.h"

#include <QDebug>
#include <gtest/gtest.h>

using Core::Error;

namespace {

TEST(Error, DefaultIsSuccessWithANullMessage)
{
    const Error error;
    EXPECT_EQ(error.code(), Error::NoError);
    EXPECT_FALSE(error.isError());
    EXPECT_TRUE(error.message().isNull());
    EXPECT_TRUE(Error(Error::Failed, QString()).isError());
}

TEST(Error, ForClientHidesEverythingButArgumentAccessAndTaskErrors)
{
    const std::pair<int, bool> cases[] = {
        {Error::NoError, true},
        {Error::InvalidArgs, true},
        {Error::AccessDenied, true},
        {Error::TaskNotFound, true},
        {Error::Failed, false},
        {Error::HandlerNotFound, false},
        {Error::ApplicationBlocked, false},
        {Error::ProcessNotHandled, false},
        {99, false},
        {-1, false},
    };
    for (const auto &[code, kept] : cases) {
        SCOPED_TRACE(code);
        // The detail text is the same for kept and hidden codes, so a leak shows: code 99 must
        // come back as Failed with "Operation failed". Error::Failed keeps its code but still
        // loses its message.
        const Error error(code, QStringLiteral("detail of org.example.app"));
        const Error shown = Error::forClient(error);
        if (kept) {
            EXPECT_EQ(shown.code(), code);
            EXPECT_EQ(shown.message(), error.message());
        } else {
            EXPECT_EQ(shown.code(), Error::Failed);
            EXPECT_EQ(shown.message(), "Operation failed");
        }
    }
    // A success passes through unchanged, so its null message must not turn into the generic
    // failure text.
    EXPECT_TRUE(Error::forClient(Error()).message().isEmpty());
}

TEST(Error, DebugOutputShowsCodeAndQuotedMessage)
{
    QString text;
    QDebug(&text).nospace() << Error(Error::InvalidArgs, QStringLiteral("Missing URI"));
    EXPECT_EQ(text, "Error(4, \"Missing URI\")");
}

} // namespace
