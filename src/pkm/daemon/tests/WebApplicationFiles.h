#pragma once

#include "GdbusCall.h"

#include "package/tests/TestPng.h"

#include "support/TempDir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

inline const std::string BrowserId = "ru.zyl.pagecraft";

/// What the browser sends about a web application, as the arguments of "ru.zyl.PKM.PWA".
struct WebApplication {
    std::string scopeUrl = "https://news.example/";
    std::string appname = "news";
    std::string name = "News";
    std::vector<std::string> permissions = {"Internet"};
    std::optional<std::string> splashScreenColor;
    std::optional<std::string> orientation;
    std::optional<std::string> iconMode;
    std::filesystem::path dataDirectoryPath;
    std::vector<std::string> iconPaths;

    std::vector<std::string> installArguments() const
    {
        std::vector<std::string> arguments = upgradeArguments();
        arguments.insert(arguments.begin() + 1, variantText(appname));
        return arguments;
    }

    std::vector<std::string> upgradeArguments() const
    {
        return {variantText(scopeUrl),
                variantText(name),
                variantText(permissions),
                variantText(splashScreenColor),
                variantText(orientation),
                variantText(iconMode),
                variantText(dataDirectoryPath.string()),
                variantText(iconPaths)};
    }
};

/// The browser's files of a web application in a folder that every user may read: the four icon
/// sizes that every application must bring and a data directory.
class WebApplicationFiles {
public:
    WebApplicationFiles()
    {
        m_dir.write("app/index.html", "<html/>");
        for (const unsigned size : {86u, 108u, 128u, 172u})
            m_icons.push_back(m_dir.write("icons/" + std::to_string(size) + ".png", pngImage(size, size)).string());
    }

    /// A complete web application of that name.
    WebApplication application(const std::string &appname = "news") const
    {
        WebApplication application;
        application.appname = appname;
        application.dataDirectoryPath = m_dir / "app";
        application.iconPaths = m_icons;
        return application;
    }

    const TempDir &dir() const { return m_dir; }

private:
    TempDir m_dir{"web-application"};
    std::vector<std::string> m_icons;
};

} // namespace TestSupport
