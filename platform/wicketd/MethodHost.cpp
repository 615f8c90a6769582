#include "MethodHost.h"

#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>
#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace Platform::Wicketd {
namespace {

const QString GetOptionType = QStringLiteral("get-option");
const QString SetOptionType = QStringLiteral("set-option");

// Options that a method produces when asked rather than keeps in the store: the last result of the
// login curfew, re-evaluated on every read, and the certificates of the identity service.
bool isComputed(const QString &name)
{
    return name == QLatin1String("user-locked") || name == QLatin1String("certs");
}

} // namespace

MethodHost::MethodHost(const QString &folder, QObject *parent)
    : QObject(parent)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error("the plug-in folder " + folder.toStdString() + " does not exist");
    for (const QString &file : dir.entryList({QStringLiteral("*.so")}, QDir::Files | QDir::Readable, QDir::Name))
        load(dir.filePath(file));
    std::stable_sort(m_methods.begin(), m_methods.end(),
                     [](const Method &a, const Method &b) { return a.priority < b.priority; });
}

// The methods end with the daemon, while its event loop's objects still stand: a method that runs a
// process ends it in its destructor.
MethodHost::~MethodHost()
{
    for (const Method &method : m_methods)
        delete method.plugin;
}

// The loader keeps the library and its one instance for the rest of the process, as the daemon does.
void MethodHost::load(const QString &path)
{
    QPluginLoader loader(path);
    QObject *instance = loader.instance();
    auto *plugin = qobject_cast<WicketPluginInterface *>(instance);
    if (!plugin) {
        const QString why =
            instance ? QStringLiteral("it does not implement " WicketPluginInterface_iid) : loader.errorString();
        std::cerr << "[W] wicketd-standin: " << path.toStdString()
                  << " is no authentication method: " << why.toStdString() << std::endl;
        return;
    }
    const int priority =
        loader.metaData().value(QLatin1String("MetaData")).toObject().value(QLatin1String("Priority")).toInt();
    m_methods.push_back({plugin, plugin->name(), priority});
    const Method &method = m_methods.back();
    connect(plugin, &LibWicketd::BaseHandler::daemonCalled, this,
            [this, method](const QString &call, const QVariantList &args) { handleDaemonCall(method, call, args); });
    std::cout << "[I] wicketd-standin hosts the method " << method.name.toStdString() << " from " << path.toStdString()
              << std::endl;
}

WicketPluginInterface *MethodHost::find(const QString &method) const
{
    const auto found = std::find_if(m_methods.begin(), m_methods.end(),
                                    [&](const Method &candidate) { return candidate.name == method; });
    return found == m_methods.end() ? nullptr : found->plugin;
}

QVariant MethodHost::message(const QString &method, const QVariantMap &message)
{
    WicketPluginInterface *plugin = find(method);
    const QString type = message.value(QStringLiteral("type")).toString();
    const uint uid = message.value(QStringLiteral("uid")).toUInt();
    const QString name = message.value(QStringLiteral("name")).toString();
    if (type == GetOptionType) {
        const QVariant value = isComputed(name) ? plugin->getOption(uid, name) : plugin->getOptionInternal(uid, name);
        // A variant cannot travel empty.
        return value.isValid() ? value : QVariant(QString());
    }
    if (type == SetOptionType) {
        // A method rejects a value by answering an invalid one, and has stored what it accepted.
        const bool accepted = plugin->setOption(uid, name, message.value(QStringLiteral("value"))).isValid();
        if (accepted)
            Q_EMIT optionChanged(method, uid, name, plugin->getOptionInternal(uid, name));
        return accepted;
    }
    return message;
}

void MethodHost::authenticate(uint uid, const QVariantMap &params, Outcome outcome)
{
    if (m_attempt)
        end(false);
    m_attempt = Attempt{uid, params, 0, std::move(outcome)};
    runNext();
}

void MethodHost::runNext()
{
    if (m_attempt->next == m_methods.size()) {
        std::cout << "[I] wicketd-standin: user " << m_attempt->uid << " passed every method" << std::endl;
        end(true);
        return;
    }
    const Method &method = m_methods[m_attempt->next++];
    m_waitingFor = method.plugin;
    // A method may end the attempt before it returns.
    const uint uid = m_attempt->uid;
    const QVariantMap params = m_attempt->params;
    method.plugin->authenticate(uid, params);
}

void MethodHost::end(bool passed)
{
    Outcome outcome = std::move(m_attempt->outcome);
    m_attempt.reset();
    m_waitingFor = nullptr;
    outcome(passed);
}

// Methods also report outcomes outside an attempt (a re-check of a user's restrictions tells the
// daemon whether the user may pass now); with no attempt waiting for them they change nothing.
void MethodHost::handleDaemonCall(const Method &method, const QString &call, const QVariantList &args)
{
    if (call == QLatin1String("optionChanged")) {
        Q_EMIT optionChanged(method.name, args.value(0).toUInt(), args.value(1).toString(), args.value(2));
        return;
    }
    if (!m_attempt || m_waitingFor != method.plugin)
        return;
    const bool passed = call == QLatin1String("succeed") || (call == QLatin1String("finish") && args.value(0).toBool());
    if (passed) {
        runNext();
        return;
    }
    if (call != QLatin1String("finish"))
        return;
    const int code = args.value(1).toMap().value(QStringLiteral("result-code")).toInt();
    std::cout << "[I] wicketd-standin: " << method.name.toStdString() << " refused user " << m_attempt->uid << ": "
              << method.plugin->getErrorMessage(code).toStdString() << std::endl;
    end(false);
}

} // namespace Platform::Wicketd
