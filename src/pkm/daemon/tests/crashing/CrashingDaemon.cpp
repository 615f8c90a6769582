// The package manager daemon with one more step at the end of every step list and an observer of
// every event of the operations controller, each of which ends the process at once when
// PKM_TEST_CRASH_POINT names it, as a kill would: no destructor runs and no state file is released.
// Points: "pre-extract", "pre-install", "pre-install-revert", "post-deploy", "post-deploy-revert",
// "post-upgrade", "post-remove", "upgrade-prepared", "installed", "upgraded", "removed".

#include "PackageManagerService.h"

#include "common/Log.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

using namespace Core::PKM;

constexpr int CrashStatus = 86;

void crashAt(const char *point)
{
    const char *chosen = std::getenv("PKM_TEST_CRASH_POINT");
    if (chosen && std::string(chosen) == point)
        ::_exit(CrashStatus);
}

class PreExtractCrash final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &, const Parameters &) override { crashAt("pre-extract"); }
};

class PreInstallCrash final : public IPreInstallMiddleware {
public:
    void run(const std::shared_ptr<Package> &, const ExtractedPackage &, const Parameters &) override
    {
        crashAt("pre-install");
    }
    void revert(const std::string &) override { crashAt("pre-install-revert"); }
};

class PostDeployCrash final : public IPostDeployMiddleware {
public:
    void run(const PackageRecord &) override { crashAt("post-deploy"); }
    void revert(const std::string &) override { crashAt("post-deploy-revert"); }
};

class PostUpgradeCrash final : public IPostUpgradeMiddleware {
public:
    void run(const std::shared_ptr<Package> &) override { crashAt("post-upgrade"); }
};

class PostRemoveCrash final : public IPostRemoveMiddleware {
public:
    void run(const PackageRecord &, const Parameters &) override { crashAt("post-remove"); }
};

void addCrashPoints(Controller &controller)
{
    Middlewares crashSteps;
    crashSteps.preExtract.push_back(std::make_shared<PreExtractCrash>());
    crashSteps.preInstall.push_back(std::make_shared<PreInstallCrash>());
    crashSteps.postDeploy.push_back(std::make_shared<PostDeployCrash>());
    crashSteps.postUpgrade.push_back(std::make_shared<PostUpgradeCrash>());
    crashSteps.postRemove.push_back(std::make_shared<PostRemoveCrash>());
    controller.addMiddlewares(crashSteps);
    controller.upgradePrepared.connect([](const auto &, const auto &) { crashAt("upgrade-prepared"); });
    controller.installed.connect([](const auto &) { crashAt("installed"); });
    controller.upgraded.connect([](const auto &, const auto &) { crashAt("upgraded"); });
    controller.removed.connect([](const auto &) { crashAt("removed"); });
}

} // namespace

int main()
{
    try {
        Daemon::servePackageManager(&addCrashPoints);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        return 1;
    }
    return 0;
}
