#pragma once

#include "Core/ApplicationRegistry.h"
#include "Core/tests/RegistryFixture.h"
#include "DBus/tests/CommonBus.h"

#include "support/StandIn.h"

#include <QJsonDocument>
#include <QJsonObject>

/// Applications in temporary XDG directories, the process-wide registry over them, and the private
/// session bus the intent clients and stand-ins meet on.
class IntentFixture : public RegistryFixture {
protected:
    IntentFixture() { commonSessionBus(); }

    /// An application of org.example declaring the intents and MIME types given.
    void app(const std::string &name, const std::string &intents, const std::string &mimeTypes = {})
    {
        systemApp(name + ".desktop", entry("MimeType=" + mimeTypes +
                                           "\n[X-Application]\nOrganizationName=org.example\n"
                                           "ApplicationName=" +
                                           name + "\nIntents=" + intents + "\n"));
    }

    static Core::ApplicationRegistry *registry()
    {
        Core::ApplicationRegistry::instance()->reload();
        return Core::ApplicationRegistry::instance();
    }

    static QJsonObject json(const char *text) { return QJsonDocument::fromJson(text).object(); }

    std::unique_ptr<TestSupport::StandIn> standIn(const std::string &program, const std::string &name,
                                                  const std::string &config = "{}")
    {
        return std::make_unique<TestSupport::StandIn>(program, commonSessionBus(), name, config);
    }
};
