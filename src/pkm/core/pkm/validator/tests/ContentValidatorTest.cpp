/*
 * Tests the class that runs a set of content validators over a package's files and gives a verdict
 * for each file and another for the finish. Many tests use scripted validators: a factory per
 * script builds one that writes its calls into a journal and runs the script's callbacks, which
 * log or set flags on the logger. Files are offered first and finish comes last, because flags
 * gathered on the way decide the architecture warning. The tests at the end use the built-in
 * validators instead.
 */
#include "validator/ContentValidator.h"
#include "validator/ValidationGuard.h"
#include "validator/messages/GeneralMessages.h"

#include "foundation/tests/ExpectError.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using TestSupport::capturedStderr;
using Validator::ContentValidator;
using Validator::Logger;
using Validator::RpmMeta;

namespace {

const std::string kArchWarning = "(WARNING)\t[arch] QML-only RPMs should be noarch\n";
const std::string kDebugError = "(ERROR)\t\t[debug] Debug symbols or sources must not be included\n";

// A message set whose id is the level.
Validator::Message levelSet(unsigned id, const std::vector<std::string> &)
{
    return {static_cast<Validator::LogLevel>(id), "finding"};
}

// A content validator whose answers the test scripts; every call goes into a shared journal.
struct Script {
    // The defaults accept each file and stay silent, so a test overrides just the step it is
    // about.
    std::function<bool(const std::string &packagePath)> accepts = [](const std::string &) { return true; };
    std::function<void(Logger &, const std::string &packagePath)> validate = [](Logger &, const std::string &) {};
    std::function<void(Logger &)> finish = [](Logger &) {};
};

// Holds the journal by reference, so the fixture's vector must outlive it. The id in front of each
// line tells the validators of one run apart.
class ScriptedValidator : public Validator::IValidator {
public:
    ScriptedValidator(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Validator::Config> config,
                      std::shared_ptr<Logger> logger, int id, Script script, std::vector<std::string> &journal)
        : IValidator(std::move(meta), std::move(config), std::move(logger))
        , m_id(std::to_string(id))
        , m_script(std::move(script))
        , m_journal(journal)
    {
    }

    bool accepts(const std::string &packagePath, const std::string &localFile) override
    {
        m_journal.push_back(m_id + " accepts " + packagePath + " " + localFile);
        return m_script.accepts(packagePath);
    }
    void validate(const std::string &packagePath, const std::string &localFile) override
    {
        // Stores the paths through the base class first; the journal line then reads them back
        // from the members, so the tests also cover what remember kept.
        remember(packagePath, localFile);
        m_journal.push_back(m_id + " validate " + m_packagePath + " " + m_localFile);
        m_script.validate(*m_logger, packagePath);
    }
    void finish() override
    {
        m_journal.push_back(m_id + " finish");
        m_script.finish(*m_logger);
    }

private:
    std::string m_id;
    Script m_script;
    std::vector<std::string> &m_journal;
};

class ContentValidatorTest : public testing::Test {
protected:
    // Turns each script into a factory, with its index as the id. The lambda copies the script but
    // reaches the journal through this, so the fixture must be alive when the factories are
    // called.
    ContentValidator run(const std::vector<Script> &scripts, const std::string &arch = "noarch")
    {
        std::vector<ContentValidator::Factory> factories;
        for (size_t id = 0; id < scripts.size(); ++id) {
            factories.push_back(
                [this, id, script = scripts[id]](const auto &meta, const auto &config, const auto &logger) {
                    return std::make_shared<ScriptedValidator>(meta, config, logger, static_cast<int>(id), script,
                                                               m_journal);
                });
        }
        return ContentValidator(m_config, RpmMeta("org.example.app", arch, {}, {}), factories);
    }

    // Path and level are captured by value because the script is used after this function's
    // parameters are gone. Other paths get no message, which gives a test a passing file beside
    // the failing one.
    static Script loggingOn(const std::string &path, Validator::LogLevel level)
    {
        Script script;
        script.validate = [path, level](Logger &logger, const std::string &packagePath) {
            if (packagePath == path)
                logger.log<levelSet>(static_cast<unsigned>(level));
        };
        return script;
    }

    TestSupport::ValidationRoot m_root;
    Validator::Config m_config{Validator::Profile(0)};
    std::vector<std::string> m_journal;
};

// The flag is raised in the last validator's finish, so the warning can appear only if the
// architecture rule runs after that. The journal also shows that a validator's accepts is followed
// at once by its own validate, before the next one is asked, and that a validator which refused
// the file is still finished.
TEST_F(ContentValidatorTest, AsksEveryValidatorInIdOrderAndFinishesThemBeforeTheArchitectureRule)
{
    Script ignoresAll;
    ignoresAll.accepts = [](const std::string &) { return false; };
    Script claimsQmlOnly;
    claimsQmlOnly.finish = [](Logger &logger) { logger.setFlag(Logger::QmlOnlyApplication, true); };
    auto validators = run({Script{}, ignoresAll, claimsQmlOnly}, "x86_64");

    EXPECT_FALSE(validators.validateFile("/usr/bin/x", "/tmp/root/bin/x"));
    EXPECT_EQ(capturedStderr([&] { EXPECT_FALSE(validators.finish()); }), kArchWarning);
    EXPECT_EQ(m_journal, (std::vector<std::string>{
                             "0 accepts /usr/bin/x /tmp/root/bin/x",
                             "0 validate /usr/bin/x /tmp/root/bin/x",
                             "1 accepts /usr/bin/x /tmp/root/bin/x",
                             "2 accepts /usr/bin/x /tmp/root/bin/x",
                             "2 validate /usr/bin/x /tmp/root/bin/x",
                             "0 finish",
                             "1 finish",
                             "2 finish",
                         }));
}

// With validation disabled an ERROR no longer fails the file, while a CRITICAL still does. The
// finding is printed either way, so the switch changes the verdict and not the log. The other file
// and the finish must pass afterwards: the failure of "/bad" may not stick.
TEST_F(ContentValidatorTest, EachVerdictCoversItsOwnCallOnly)
{
    using Validator::LogLevel;
    const struct {
        LogLevel level;
        bool validationEnabled;
        bool failed;
    } cases[] = {
        {LogLevel::ERROR, true, true},     {LogLevel::ERROR, false, false},  {LogLevel::CRITICAL, true, true},
        {LogLevel::CRITICAL, false, true}, {LogLevel::WARNING, true, false}, {LogLevel::INFO, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<unsigned>(c.level) << " enabled " << c.validationEnabled);
        m_config.setValidationEnabled(c.validationEnabled);
        auto validators = run({loggingOn("/bad", c.level)});

        const std::string printed =
            capturedStderr([&] { EXPECT_EQ(validators.validateFile("/bad", "/l/bad"), c.failed); });
        EXPECT_NE(printed.find("finding"), std::string::npos);
        EXPECT_FALSE(validators.validateFile("/good", "/l/good"));
        EXPECT_FALSE(validators.finish());
    }
}

// Suppressing a repeated text must not suppress its effect: the second file logs the same message,
// prints nothing new and still fails.
TEST_F(ContentValidatorTest, RepeatedErrorIsPrintedOnceAndFailsEveryFile)
{
    Script script;
    script.validate = [](Logger &logger, const std::string &) { logger.log<Validator::Messages::general>(2); };
    auto validators = run({script});

    const std::string printed = capturedStderr([&] {
        EXPECT_TRUE(validators.validateFile("/usr/lib/debug/a", "/l/a"));
        EXPECT_TRUE(validators.validateFile("/usr/lib/debug/b", "/l/b"));
    });
    EXPECT_EQ(printed, kDebugError);
}

// The file passes first, so the failed finish can come only from the error logged during it.
TEST_F(ContentValidatorTest, FinishHasAVerdictOfItsOwn)
{
    Script script;
    script.finish = [](Logger &logger) { logger.log<Validator::Messages::general>(2); };
    auto validators = run({script});

    EXPECT_FALSE(validators.validateFile("/a", "/l/a"));
    EXPECT_EQ(capturedStderr([&] { EXPECT_TRUE(validators.finish()); }), kDebugError);
}

// The comparison is exact: "Noarch" differs from "noarch" and draws the warning. An ELF file seen
// cancels it, so x86_64 with both flags set stays quiet. The finish passes in each case, since a
// warning is no failure.
TEST_F(ContentValidatorTest, ArchitectureWarningOnlyForQmlOnlyPackagesWithoutElfFiles)
{
    const struct {
        std::string arch;
        bool qmlOnly;
        bool elfSeen;
        bool warned;
    } cases[] = {
        {"noarch", true, false, false},  {"x86_64", true, false, true}, {"aarch64", true, false, true},
        {"x86_64", false, false, false}, {"x86_64", true, true, false}, {"Noarch", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.arch << " qml-only " << c.qmlOnly << " elf " << c.elfSeen);
        Script script;
        // The flags are set while a file is validated, hence the validateFile call before finish.
        script.validate = [&c](Logger &logger, const std::string &) {
            logger.setFlag(Logger::QmlOnlyApplication, c.qmlOnly);
            logger.setFlag(Logger::ElfFileSeen, c.elfSeen);
        };
        auto validators = run({script}, c.arch);
        EXPECT_FALSE(validators.validateFile("/usr/share/applications/org.example.app.desktop", "/l/d"));
        EXPECT_EQ(capturedStderr([&] { EXPECT_FALSE(validators.finish()); }), c.warned ? kArchWarning : "");
    }
}

// The foreign exception leaves validateFile unchanged. The guard turns it into an Internal error
// that carries the original text, and logs it, but lets a Common::Error pass with its own code and
// message. Without an exception it returns the callback's result.
TEST_F(ContentValidatorTest, ExceptionsPassThroughAndTheGuardConvertsForeignOnes)
{
    Script throwing;
    throwing.validate = [](Logger &, const std::string &packagePath) {
        if (packagePath == "/foreign")
            throw std::out_of_range("Unknown profile type: 9");
        throw Common::Error(Common::ErrorCode::FileNotFound, "gone");
    };
    auto validators = run({throwing});

    EXPECT_THROW(validators.validateFile("/foreign", "/l/f"), std::out_of_range);
    const std::string log = TestSupport::expectError(
        [&] { Validator::guardValidation([&] { return validators.validateFile("/foreign", "/l/f"); }); },
        Common::ErrorCode::Internal, "Validation stopped by an unexpected error: Unknown profile type: 9");
    EXPECT_EQ(log, "[E] Validation stopped by an unexpected error: Unknown profile type: 9\n");
    TestSupport::expectError(
        [&] { Validator::guardValidation([&] { return validators.validateFile("/own", "/l/o"); }); },
        Common::ErrorCode::FileNotFound, "gone");
    EXPECT_TRUE(Validator::guardValidation([] { return true; }));
}

// Whether the package as a whole passes is for the finishing checks of the real validators.
TEST_F(ContentValidatorTest, RunOfTheEightValidatorsPassesAnEntryNoneOfThemTakes)
{
    // A profile that requires neither icons nor a desktop file, so that an empty package is complete.
    const Validator::Config extended(Validator::Profile(1));
    ContentValidator validators(extended, RpmMeta("org.example.app", "noarch", {}, {}));
    validators.setRootPath(m_root.path());
    validators.setMappings({});
    const std::string printed = capturedStderr([&] {
        // No file x is written under the root here, so the entry has to pass without its copy
        // being there.
        EXPECT_FALSE(validators.validateFile("/usr/share/org.example.app/x", (m_root.path() / "x").string()));
    });
    EXPECT_EQ(printed, "");
}

// The extraction hands over the permission bits it set on the open file, so that the copy is not
// queried again: they, not the copy's mode, decide whether the entry is checked as an executable.
TEST_F(ContentValidatorTest, WrittenPermissionsTellWhetherAFileIsCheckedAsAnExecutable)
{
    const Validator::Config extended(Validator::Profile(1));
    const std::string packagePath = "/usr/share/org.example.app/tool";
    const std::filesystem::path copy = m_root.write("tool", "no ELF file");
    // Sets the copy's mode, then validates with a fresh set of validators, so that no call sees
    // state from an earlier one. The content is no ELF file, so the entry fails once it is checked
    // as an executable.
    const auto failsValidation = [&](std::filesystem::perms onDisk, const Validator::WrittenFile *written) {
        std::filesystem::permissions(copy, onDisk);
        ContentValidator validators(extended, RpmMeta("org.example.app", "noarch", {}, {}));
        bool failed = false;
        capturedStderr([&] { failed = validators.validateFile(packagePath, copy.string(), written); });
        return failed;
    };
    using std::filesystem::perms;
    Validator::WrittenFile executable;
    executable.permissions = perms(0755);
    Validator::WrittenFile data;
    data.permissions = perms(0644);

    // The first two calls make the sources disagree: 0644 on disk with 0755 handed over fails, and
    // the reverse passes. With a null pointer the copy's own mode decides.
    EXPECT_TRUE(failsValidation(perms(0644), &executable));
    EXPECT_FALSE(failsValidation(perms(0755), &data));
    EXPECT_TRUE(failsValidation(perms(0755), nullptr));
    EXPECT_FALSE(failsValidation(perms(0644), nullptr));
}

} // namespace
