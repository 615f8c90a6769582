/*
 * Turns an id and its arguments into a finding about the sandbox section of a desktop file: which
 * section is used, its names, its permissions and its service keys. The last two entries concern
 * the package's Requires instead and carry the [libtalvorapp] tag.
 */
#include "validator/messages/KestjailMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// Ids are positions, so entries must keep their order. Raw literals let the texts hold double
// quotes without escapes, but a closing parenthesis directly followed by a quote would end one
// early. Adjacent literals are joined without a separator, so a split text needs its space at the
// break: "(e.g. for " and "package" give "(e.g. for package".
constexpr MessageTemplate kKestjailTable[] = {
    {LogLevel::ERROR, R"([kestjail] Multiple kestjail sections are not allowed, please use only "X-Application")"},
    {LogLevel::ERROR, "[kestjail] X-Application section should be specified in desktop file"},
    {LogLevel::WARNING,
     R"([kestjail] "X-Kestjail" section will be deprecated in future versions, please use "X-Application" instead)"},
    {LogLevel::ERROR, "[{1}] X-Kestjail key is not allowed"},
    {LogLevel::ERROR, "[{1}] Permission is not allowed"},
    {LogLevel::ERROR, "[kestjail] Kestjail section is not allowed (use X-Application instead)"},
    {LogLevel::ERROR, "[kestjail] ApplicationName contains illegal characters"},
    {LogLevel::ERROR, "[kestjail] ApplicationName contains reserved prefix {1}"},
    {LogLevel::ERROR, R"([kestjail] OrganizationName and ApplicationName pair should form a package name (e.g. for )"
                      R"(package "com.example.app" ApplicationName must be "app" and OrganizationName must be )"
                      R"("com.example").)"},
    {LogLevel::ERROR, "[kestjail] Package name too long (maximum is 80 characters)"},
    {LogLevel::ERROR, "[kestjail] OrganizationName contains illegal characters"},
    {LogLevel::ERROR, "[kestjail] OrganizationName may not start with a number"},
    {LogLevel::ERROR, R"([kestjail] OrganizationName should follow reverse domain notation (at least up to )"
                      R"(second-level domain), e.g.: "org.example".)"},
    {LogLevel::WARNING,
     R"([kestjail] ExecDBus and/or ExecSystemService will not work, remove "-" from Application name)"},
    {LogLevel::ERROR, R"([kestjail] Application name contains illegal "-" symbol. It will cause ExecDBus and/or )"
                      R"(ExecSystemService failure in future)"},
    {LogLevel::ERROR, "[kestjail] ExecSystemService is incorrect, template rules are equal to ExecStart section"},
    {LogLevel::ERROR, "[kestjail] If application use system service, desktop file should include ExecSystemService, "
                      "ExecSystemServiceUser and ExecSystemServiceGroup keys"},
    {LogLevel::ERROR,
     R"([kestjail] System service user should be "kestrane-mdm", system service group should be "privileged")"},
    {LogLevel::ERROR, "[kestjail] ExecDBus is incorrect, template rules are equal to Exec section"},
    {LogLevel::ERROR, "[libtalvorapp] Invalid Requires: {1}"},
    {LogLevel::ERROR, "[libtalvorapp] Add Requires: libtalvorapp-launcher to the .spec file"},
};

} // namespace

// A "-" in the application name has both a warning and an error entry, so the caller's id sets the
// severity. The 80 in the length text is plain wording and does not follow the limit that a caller
// applies.
Message kestjail(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kKestjailTable, id, args);
}

} // namespace Validator::Messages
