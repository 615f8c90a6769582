/*
 * Checks how exceptions thrown by a handler are turned into D-Bus error replies. Each one is
 * caught as std::exception, so toReplyError has to tell an sdbus::Error, which keeps its own name,
 * from the others, which get the generic name and keep their message.
 */
#include "common/SdbusCompat.h"

#include "foundation/Error.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

TEST(SdbusCompat, AnExceptionEscapingAHandlerBecomesTheReplyVersionTwoWouldSend)
{
    const std::vector<std::tuple<std::function<void()>, std::string, std::string>> cases{
        {[] { throw sdbus::Error("ru.zyl.PKM.Error.DowngradeAttempt", "older"); }, "ru.zyl.PKM.Error.DowngradeAttempt",
         "older"},
        {[] { throw Common::Error(Common::ErrorCode::Internal, "Couldn't read the database"); }, "org.sdbuscpp.Error",
         "Couldn't read the database"},
        {[] { throw std::out_of_range("map::at"); }, "org.sdbuscpp.Error", "map::at"},
    };
    for (const auto &[handler, name, message] : cases) {
        try {
            handler();
        } catch (const std::exception &e) {
            const sdbus::Error reply = Common::Sdbus::toReplyError(e);
            EXPECT_EQ(reply.getName(), name);
            EXPECT_EQ(reply.getMessage(), message);
        }
    }
}
