#pragma once

#include "core/Configuration.h"
#include "core/IUserManager.h"
#include "support/TempDir.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SetguardTest {

/// The daemon's layout below a temporary folder, with users whose homes are folders there too.
class TempLayout : public Setguard::Core::Configuration {
public:
    explicit TempLayout(const TestSupport::TempDir &dir)
        : Configuration(dir / "var/lib/setguard", dir / "usr/share")
        , m_dir(dir)
    {
    }

    // "alice" gives home/alice below the temporary folder; nothing is created here, so a test
    // makes the homes it needs.
    std::filesystem::path homeDirectory(const std::string &userName) const override
    {
        return m_dir / "home" / userName;
    }

private:
    // Held by reference: the TempDir must outlive the layout and whatever shares it.
    const TestSupport::TempDir &m_dir;
};

/// A fixed list of users; the current one is the first.
class FixedUsers : public Setguard::Core::IUserManager {
public:
    explicit FixedUsers(std::vector<std::pair<std::string, Setguard::Core::UserId>> users)
        : m_users(std::move(users))
    {
    }

    std::vector<std::string> users() const override
    {
        std::vector<std::string> names;
        for (const auto &user : m_users)
            names.push_back(user.first);
        return names;
    }
    // Needs at least one user, since front() of an empty list is undefined.
    Setguard::Core::UserId currentUser() override { return m_users.front().second; }
    bool hasUser(Setguard::Core::UserId id) const override
    {
        for (const auto &user : m_users)
            if (user.second == id)
                return true;
        return false;
    }
    std::string userName(Setguard::Core::UserId id) const override
    {
        // The first match wins if an id is listed twice.
        for (const auto &user : m_users)
            if (user.second == id)
                return user.first;
        // An unknown id throws here, whereas hasUser() answers false, so code that is unsure of an
        // id asks that first.
        throw std::runtime_error("unknown user");
    }
    Setguard::Core::UserId userId(const std::string &name) const override
    {
        for (const auto &user : m_users)
            if (user.first == name)
                return user.second;
        throw std::runtime_error("unknown user");
    }

private:
    std::vector<std::pair<std::string, Setguard::Core::UserId>> m_users;
};

/// A schema with one key for each side: "limit" only the administrator sets, "mode" both sides.
inline const char *const TestSchema = R"(<configuration>
  <integer key="limit" title="T" description="D" configurableBy="Admin"><defaultValue>5</defaultValue></integer>
  <select key="mode" title="T" description="D" configurableBy="Both">
    <option value="a" description="A"/><option value="b" description="B"/>
    <defaultValue>a</defaultValue>
  </select>
</configuration>)";

} // namespace SetguardTest
