#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <memory>
#include <org.freedesktop.PackageKit.Transaction_adaptor.h>
#include <org.freedesktop.PackageKit_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// One transaction: it records the request and, after answering it, sends the configured outcome.
class PackageKitTransaction final : public sdbus::AdaptorInterfaces<org::freedesktop::PackageKit::Transaction_adaptor> {
public:
    PackageKitTransaction(const StandIn::Host &host, const std::string &objectPath);
    ~PackageKitTransaction();

private:
    void SetHints(sdbus::Result<> &&result, std::vector<std::string> hints) override;
    void RefreshCache(sdbus::Result<> &&result, bool force) override;
    void InstallFiles(sdbus::Result<> &&result, uint64_t flags, std::vector<std::string> files) override;
    void Resolve(sdbus::Result<> &&result, uint64_t filter, std::vector<std::string> names) override;
    void RemovePackages(sdbus::Result<> &&result, uint64_t flags, std::vector<std::string> ids, bool allowDeps,
                        bool autoremove) override;
    void Cancel(sdbus::Result<> &&result) override;
    /// After the answer: the Package reports of `ids`, then Finished with the exit value that
    /// "exits" gives `member` (success without one; none at all for null), then Destroy.
    void finishLater(const std::string &member, std::vector<std::string> ids = {});

    uint32_t Role() override { return m_role; }
    uint32_t Status() override { return 1; }
    std::string LastPackage() override { return {}; }
    uint32_t Uid() override { return 0; }
    uint32_t Percentage() override { return 101; }
    bool AllowCancel() override { return true; }
    bool CallerActive() override { return true; }
    uint32_t ElapsedTime() override { return 0; }
    uint32_t RemainingTime() override { return 0; }
    uint32_t Speed() override { return 0; }
    uint64_t DownloadSizeRemaining() override { return 0; }
    uint64_t TransactionFlags() override { return 0; }

    StandIn::Host m_host; // the program keeps what it refers to, not the Host itself
    StandIn::ScriptedMethods m_methods;
    uint32_t m_role = 0;
};

/// The package system's daemon as its Qt client uses it to refresh the package cache. The
/// configuration key "refreshOutcome" says how every refresh ends: "success" (the default:
/// Finished with success), "error" (ErrorCode, then Finished with failure) or "failure" (Finished
/// with failure alone).
class PackageKitService final : public sdbus::AdaptorInterfaces<org::freedesktop::PackageKit_adaptor> {
public:
    static constexpr const char *BusName = "org.freedesktop.PackageKit";
    static constexpr const char *ObjectPath = "/org/freedesktop/PackageKit";
    static constexpr const char *RefreshOutcomeKey = "refreshOutcome";
    /// The exit value of InstallFiles, Resolve and RemovePackages by method name; 1 (success)
    /// without it, and a null never finishes.
    static constexpr const char *ExitsKey = "exits";
    /// The package ids that Resolve reports as installed, none without it.
    static constexpr const char *ResolvedKey = "resolved";

    explicit PackageKitService(const StandIn::Host &host);
    ~PackageKitService();

private:
    void CreateTransaction(sdbus::Result<sdbus::ObjectPath> &&result) override;

    uint32_t VersionMajor() override { return 1; }
    uint32_t VersionMinor() override { return 2; }
    uint32_t VersionMicro() override { return 6; }
    std::string BackendName() override { return "standin"; }
    std::string BackendDescription() override { return "Platform stand-in"; }
    std::string BackendAuthor() override { return "Talvor"; }
    uint64_t Roles() override;
    uint64_t Groups() override { return 0; }
    uint64_t Filters() override { return 0; }
    std::vector<std::string> MimeTypes() override { return {}; }
    bool Locked() override { return false; }
    uint32_t NetworkState() override { return 2; }
    std::string DistroId() override { return "talvor;1;noarch"; }

    StandIn::Host m_host; // the program keeps what it refers to, not the Host itself
    StandIn::ScriptedMethods m_methods;
    std::vector<std::unique_ptr<PackageKitTransaction>> m_transactions;
};

} // namespace Platform
