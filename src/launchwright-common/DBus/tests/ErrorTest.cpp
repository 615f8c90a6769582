/*
 * Pins the D-Bus error name that each numeric core error code turns into, and checks that an error
 * built from a core error keeps its code and message. The names are spelled out as literals, so
 * renaming one in the mapping fails here.
 */
#include "DBus/Error.h"

#include "Core/tests/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(DBusError, NamesEveryCodeAndFallsBackToFailed)
{
    // Codes 0, 1, 8, 12 and 14 expect the generic Failed name, as do 16 and -1, which lie just
    // outside the range 0 to 15.
    const std::pair<int, const char *> cases[] = {
        {0, "org.freedesktop.DBus.Error.Failed"},
        {1, "org.freedesktop.DBus.Error.Failed"},
        {2, "ru.zyl.Launchwright.Error.HandlerNotFound"},
        {3, "ru.zyl.Launchwright.Error.HandlerFailed"},
        {4, "org.freedesktop.DBus.Error.InvalidArgs"},
        {5, "org.freedesktop.DBus.Error.NotSupported"},
        {6, "org.freedesktop.DBus.Error.AccessDenied"},
        {7, "ru.zyl.Launchwright.Error.ProcessNotHandled"},
        {8, "org.freedesktop.DBus.Error.Failed"},
        {9, "ru.zyl.Launchwright.Error.ApplicationAlreadyRunning"},
        {10, "ru.zyl.Launchwright.Error.ApplicationTerminating"},
        {11, "ru.zyl.Launchwright.Error.TaskNotFound"},
        {12, "org.freedesktop.DBus.Error.Failed"},
        {13, "ru.zyl.Launchwright.Error.ApplicationBlocked"},
        {14, "org.freedesktop.DBus.Error.Failed"},
        {15, "ru.zyl.Launchwright.Error.ApplicationAlreadyLaunching"},
        {16, "org.freedesktop.DBus.Error.Failed"},
        {-1, "org.freedesktop.DBus.Error.Failed"},
    };
    for (const auto &[code, name] : cases) {
        // All rows share one EXPECT_EQ, so the trace tells which code failed.
        SCOPED_TRACE(code);
        EXPECT_EQ(DBus::errorName(code), QString::fromLatin1(name));
    }
}

TEST(DBusError, KeepsCodeAndMessageOfTheCoreError)
{
    const DBus::Error error(Core::Error(Core::Error::ApplicationAlreadyRunning, QStringLiteral("x")));
    EXPECT_EQ(error.name(), "ru.zyl.Launchwright.Error.ApplicationAlreadyRunning");
    EXPECT_EQ(error.code(), 9);
    EXPECT_EQ(error.message(), "x");
}

} // namespace
