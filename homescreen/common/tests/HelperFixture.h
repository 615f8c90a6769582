#pragma once

#include "HelperCompositor.h"

#include <support/qt/SpinUntil.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <wayland-client.h>

/// Tests of the helpers against the compositor of this binary: reading the requests it logged
/// since the test began, sending its helpers events, and round trips that settle both sides.
class HelperFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        compositor = HelperCompositor::instance();
        if (!compositor)
            GTEST_SKIP() << "no compositor: " << HelperCompositor::unavailableReason();
        // What an earlier test's objects sent as they went belongs to that test.
        roundTrip();
        firstRequest = compositor->requests().size();
    }

    /// After a round trip, every request sent before it is in the log and every event the
    /// compositor sent before it has been handled.
    static void roundTrip()
    {
        auto *display = static_cast<struct ::wl_display *>(
            QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("wl_display"));
        wl_display_roundtrip(display);
    }

    /// The requests logged since the test began, optionally only those of one name.
    std::vector<boost::json::object> requests(const std::string &name = {}) const
    {
        std::vector<boost::json::object> found;
        const auto all = compositor->requests();
        for (size_t i = firstRequest; i < all.size(); ++i) {
            if (name.empty() || all[i].at("request").as_string() == name)
                found.push_back(all[i]);
        }
        return found;
    }

    /// The requests of this test on the interfaces whose names begin with the prefix, binds left
    /// out, as "name arg...", for comparing sequences: a fixed argument appears raw, an object as
    /// its interface.
    std::vector<std::string> requestLines(const std::string &interfacePrefix) const
    {
        std::vector<std::string> lines;
        for (const auto &request : requests()) {
            const std::string interface(request.at("interface").as_string());
            if (interface.rfind(interfacePrefix, 0) != 0 || request.at("request").as_string() == "bind")
                continue;
            std::string line(request.at("request").as_string());
            for (const auto &arg : request.at("args").as_array()) {
                line += ' ';
                if (arg.is_object() && arg.as_object().contains("fixed"))
                    line += boost::json::serialize(arg.at("fixed"));
                else if (arg.is_object() && arg.as_object().contains("interface"))
                    line += std::string(arg.at("interface").as_string());
                else if (arg.is_object() && arg.as_object().contains("new_id"))
                    line += "new_id";
                else if (arg.is_string())
                    line += std::string(arg.as_string());
                else
                    line += boost::json::serialize(arg);
            }
            lines.push_back(line);
        }
        return lines;
    }

    /// The number the compositor gave the helper object of the latest helper request.
    uint64_t latestHelper(const std::string &request) const
    {
        const auto found = requests(request);
        return found.empty() ? 0 : found.back().at("helper").to_number<uint64_t>();
    }

    /// Has the compositor send an event to a helper object and waits until it has been handled.
    void send(uint64_t helper, const std::string &event, boost::json::array args = {})
    {
        const auto answer =
            compositor->command({{"command", "send"}, {"helper", helper}, {"event", event}, {"args", std::move(args)}});
        ASSERT_TRUE(answer.at("ok").as_bool()) << boost::json::serialize(answer);
        roundTrip();
    }

    void command(boost::json::object command)
    {
        const auto answer = compositor->command(command);
        ASSERT_TRUE(answer.at("ok").as_bool()) << boost::json::serialize(answer);
    }

    /// The helper that a manager announces for the first screen once a round trip has bound its
    /// global; null when none came.
    template <typename Manager, typename Helper>
    static Helper *firstHelper(Manager &manager, void (Manager::*appeared)(Helper *))
    {
        qRegisterMetaType<Helper *>();
        QSignalSpy spy(&manager, appeared);
        roundTrip();
        return spy.isEmpty() ? nullptr : spy.first().first().template value<Helper *>();
    }

    /// Binds a window with a surface to the helper, which is ready afterwards; answers the number
    /// of the protocol object that the helper request (of that name) made.
    template <typename Helper>
    uint64_t bindReadyWindow(Helper *helper, const std::string &request)
    {
        boundWindow = createdWindow();
        helper->bindWindow(boundWindow.get());
        roundTrip();
        return latestHelper(request);
    }

    /// A window whose platform surface exists, not shown.
    static std::unique_ptr<QWindow> createdWindow()
    {
        auto window = std::make_unique<QWindow>();
        window->setSurfaceType(QSurface::RasterSurface);
        window->resize(64, 64);
        window->create();
        return window;
    }

    /// Has the compositor withdraw a manager global; it comes back when the test ends.
    void removeGlobal(const std::string &global)
    {
        changedGlobals.insert(global);
        command({{"command", "remove"}, {"global", global}});
    }

    /// Has the compositor advertise a manager global (again) at that version; the usual one comes
    /// back when the test ends.
    void advertise(const std::string &global, int version)
    {
        changedGlobals.insert(global);
        compositor->command({{"command", "remove"}, {"global", global}});
        command({{"command", "add"}, {"global", global}, {"version", version}});
    }

    void TearDown() override
    {
        if (!compositor)
            return;
        static const std::map<std::string, int> usualVersions = {
            {"launcher_helper_manager", 3}, {"statusbar_helper_manager", 2}, {"topmenu_helper_manager", 3}};
        for (const std::string &global : changedGlobals) {
            compositor->command({{"command", "remove"}, {"global", global}});
            compositor->command({{"command", "add"}, {"global", global}, {"version", usualVersions.at(global)}});
        }
    }

    std::set<std::string> changedGlobals;
    std::unique_ptr<QWindow> boundWindow;
    TestSupport::HeadlessWeston *compositor = nullptr;
    size_t firstRequest = 0;
};
