#pragma once

#include "appcard/ManifestEntry.h"
#include "validator/ISubValidator.h"

#include <optional>
#include <string>
#include <vector>

namespace Validator {

/// The checks of what a desktop file declares for the runtime beyond launching: the intents of its
/// sandbox group and its background tasks ("X-Task " and "X-Service " groups). Does nothing when
/// the sandbox checks found no sandbox group (flag 3).
class DesktopIntents : public ISubValidator {
public:
    /// One background task as its group declares it.
    struct Task {
        std::string group;
        std::string type;
        std::string exec;
        std::vector<std::string> permissions;
        std::vector<std::string> conditions;
    };

    DesktopIntents(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;

private:
    bool checkIntents(const std::vector<std::string> &intents);
    bool checkTask(const Task &task);
    bool checkTaskName(const Task &task);
    bool checkTaskType(const Task &task);
    bool checkTaskExec(const Task &task);
    bool checkTaskPermissions(const Task &task);
    bool checkTaskConditions(const Task &task);

    /// Logs one message of the intents set and answers false, for the checks' "nothing logged".
    bool report(unsigned id, const std::vector<std::string_view> &args = {});

    std::vector<std::string> m_sandboxPermissions;
    std::optional<AppCard::ManifestEntry> m_entry;
    const char *m_sandboxGroup = nullptr;
};

} // namespace Validator
