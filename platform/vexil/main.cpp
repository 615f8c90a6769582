// vexil-standin: the web-engine service "ru.zyl.vexil" for tests. launchApp (s, as) or (s, as, as)
// is recorded and starts the program with the first list as its arguments, in the stand-in's own
// environment with the variables of the setting "environment" (an object of texts) added, so that
// an application may come up with the driver hook preloaded as if the engine were loaded at start.
#include "standin/Detached.h"
#include "standin/QtProgram.h"
#include "standin/Recorder.h"
#include "standin/Script.h"
#include "standin/Settings.h"
#include "standin/VirtualObject.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <iostream>

namespace json = boost::json;

namespace {

const QString ServiceName = QStringLiteral("ru.zyl.vexil");
const QString ObjectPath = QStringLiteral("/ru/zyl/vexil");
const QString Interface = QStringLiteral("ru.zyl.vexil");
const QString LaunchApp = QStringLiteral("launchApp");
const std::string EnvironmentKey = "environment";

QStringList stringList(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QStringList>(value);
    return value.toStringList();
}

/// The environment of started programs ("NAME=value" each): the stand-in's own with the setting's
/// variables added.
std::vector<std::string> launchEnvironment(const Platform::StandIn::Settings &settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const json::value *added = settings.find(EnvironmentKey);
    if (added && !added->is_object())
        throw Platform::StandIn::SettingsError("\"" + EnvironmentKey + "\" must be an object of texts");
    for (const auto &[name, value] : added ? added->as_object() : json::object()) {
        if (!value.is_string())
            throw Platform::StandIn::SettingsError("\"" + EnvironmentKey + "\": " + std::string(name) +
                                                   " must be a text");
        environment.insert(QString::fromStdString(std::string(name)),
                           QString::fromStdString(std::string(value.as_string())));
    }
    std::vector<std::string> variables;
    for (const QString &variable : environment.toStringList())
        variables.push_back(variable.toStdString());
    return variables;
}

json::array toJson(const QStringList &list)
{
    json::array array;
    for (const QString &item : list)
        array.push_back(json::value(item.toStdString()));
    return array;
}

class VexilStandIn {
public:
    VexilStandIn(const Platform::StandIn::Settings &settings, QDBusConnection bus)
        : m_recorder(settings.recordFile())
        , m_script(settings.find(Platform::StandIn::Settings::MethodsKey),
                   {{LaunchApp.toStdString(), Platform::StandIn::ReplyType::None}})
        , m_environment(launchEnvironment(settings))
        , m_bus(bus)
        , m_object(Platform::StandIn::interfaceXml(QStringLiteral(":/vexil/ru.zyl.vexil.xml")),
                   [this](const QDBusMessage &message, const QDBusConnection &) { return handle(message); })
    {
        if (!m_bus.registerVirtualObject(ObjectPath, &m_object))
            throw std::runtime_error("couldn't export " + ObjectPath.toStdString());
        if (!m_bus.registerService(ServiceName))
            throw std::runtime_error("couldn't own " + ServiceName.toStdString() + ": " +
                                     m_bus.lastError().message().toStdString());
    }
    ~VexilStandIn()
    {
        m_bus.unregisterService(ServiceName);
        m_bus.unregisterObject(ObjectPath);
    }

private:
    bool handle(const QDBusMessage &message)
    {
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != Interface ||
            message.member() != LaunchApp)
            return false;
        const QString signature = message.signature();
        if (signature != QLatin1String("sas") && signature != QLatin1String("sasas")) {
            m_bus.send(message.createErrorReply(
                QDBusError::InvalidArgs, QStringLiteral("launchApp takes (sas) or (sasas), not (%1)").arg(signature)));
            return true;
        }
        const QVariantList args = message.arguments();
        const QString program = args.value(0).toString();
        const QStringList arguments = stringList(args.value(1));
        json::array recorded{json::value(program.toStdString()), toJson(arguments)};
        if (args.size() > 2)
            recorded.push_back(toJson(stringList(args.value(2))));
        m_recorder.record(json::object{{"interface", Interface.toStdString()},
                                       {"member", LaunchApp.toStdString()},
                                       {"sender", message.service().toStdString()},
                                       {"args", std::move(recorded)}});
        const Platform::StandIn::Behaviour behaviour = m_script.next(LaunchApp.toStdString());
        auto answer = [this, message, behaviour, program, arguments] {
            if (behaviour.error) {
                m_bus.send(message.createErrorReply(QString::fromStdString(behaviour.error->name),
                                                    QString::fromStdString(behaviour.error->message)));
                return;
            }
            m_bus.send(message.createReply());
            // The engine starts applications with no signal blocked, unlike this stand-in.
            const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
            std::vector<std::string> argv{path.toStdString()};
            for (const QString &argument : arguments)
                argv.push_back(argument.toStdString());
            if (path.isEmpty() || !Platform::StandIn::startDetached(argv, m_environment))
                std::cerr << "[W] vexil-standin: couldn't start " << program.toStdString() << std::endl;
        };
        QTimer::singleShot(int(behaviour.delay.count()), answer);
        return true;
    }

    Platform::StandIn::Recorder m_recorder;
    Platform::StandIn::Script m_script;
    const std::vector<std::string> m_environment;
    QDBusConnection m_bus;
    Platform::StandIn::VirtualObject m_object;
};

} // namespace

int main(int argc, char **argv)
{
    return Platform::StandIn::runQtProgram(argc, argv,
                                           {"vexil-standin",
                                            true,
                                            ServiceName.toStdString(),
                                            {EnvironmentKey},
                                            [](const Platform::StandIn::Settings &settings, QDBusConnection bus) {
                                                return std::make_shared<VexilStandIn>(settings, bus);
                                            }});
}
