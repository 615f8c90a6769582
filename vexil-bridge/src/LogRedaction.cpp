/*
 * Builds the log form of messages and of command parameters. redacted() sorts a parsed message
 * into reply, announcement, command or anything else, and only a command is written out as JSON.
 * It shares with parameters() the helpers that decide by action name what to hide, so both treat a
 * command alike.
 */
#include "LogRedaction.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <common/DisplayText.h>

namespace {

const QString Redacted = QStringLiteral("<redacted>");

// The prefix is cut so that "mobile: setText" is judged as "setText"; without this, prefixed
// commands would miss the checks below.
QString actionName(const QString &action)
{
    QString name = action;
    if (name.startsWith(QLatin1String("mobile:")))
        name = name.mid(7).trimmed();
    return name;
}

// Scripts and shell commands may carry passwords ("system:unlock"), a mobile command any other
// command's parameters, and typing commands what the user types.
bool isRedacted(const QString &action)
{
    static const QStringList typing{QStringLiteral("setText"),      QStringLiteral("sendKeys"),
                                    QStringLiteral("keys"),         QStringLiteral("setValue"),
                                    QStringLiteral("replaceValue"), QStringLiteral("typeText"),
                                    QStringLiteral("handleMobile")};
    const QString name = actionName(action);
    // Every name that begins with "execute" matches, but the listed names must match exactly, case
    // included. A new command that carries typed text needs its own entry in the list.
    return name.startsWith(QLatin1String("execute")) || typing.contains(name);
}

bool isPush(const QString &action)
{
    return actionName(action) == QLatin1String("pushFile");
}

QString lengthOf(const QString &data)
{
    return QStringLiteral("<%1 bytes>").arg(data.size());
}

} // namespace

namespace LogRedaction {

QByteArray redacted(const QByteArray &message, const QJsonDocument &document)
{
    // This is the fallback for whatever is not recognised, including a message that did not parse:
    // 120 bytes give "<120 bytes>".
    const QByteArray size = "<" + QByteArray::number(message.size()) + " bytes>";
    if (!document.isObject())
        return size;
    QJsonObject object = document.object();
    // In the order in which the bridge tells messages apart.
    if (object.contains(QLatin1String("status")) && object.contains(QLatin1String("value")))
        return "<a reply of " + QByteArray::number(message.size()) + " bytes>";
    // An application name that is not a string is not shown, and the size stands in for it.
    if (object.contains(QLatin1String("appConnect"))) {
        const QJsonValue name = object.value(QLatin1String("appConnect")).toObject().value(QLatin1String("appName"));
        if (!name.isString())
            return "<an announcement of " + QByteArray::number(message.size()) + " bytes>";
        return "<an announcement of " + QByteArray::fromStdString(Common::displayText(name.toString().toStdString())) +
               ">";
    }
    if (!object.contains(QLatin1String("cmd")))
        return size;
    const QString action = object.value(QLatin1String("action")).toVariant().toString();
    if (object.contains(QLatin1String("params"))) {
        if (isRedacted(action)) {
            // The whole member is replaced, so not even the number of parameters shows. The change
            // is made to a copy, and the caller's document keeps its values.
            object.insert(QLatin1String("params"), Redacted);
        } else if (isPush(action)) {
            // The file data is the second parameter: ["/tmp/a","QUJD"] becomes ["/tmp/a","<4
            // bytes>"]. With fewer than two parameters there is no data to replace.
            QJsonArray params = object.value(QLatin1String("params")).toArray();
            if (params.size() > 1) {
                params.replace(1, lengthOf(params.at(1).toString()));
                object.insert(QLatin1String("params"), params);
            }
        }
    }
    // The text is written anew from the object, so spacing and member order can differ from the
    // bytes received.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString parameters(const QString &action, const QVariantList &params)
{
    if (isRedacted(action))
        return Redacted;
    QStringList texts;
    for (qsizetype i = 0; i < params.size(); ++i) {
        // Index 1 is the file data, as in redacted(); the target before it stays readable.
        if (i == 1 && isPush(action))
            texts.append(lengthOf(params.at(i).toString()));
        else
            texts.append(params.at(i).toString());
    }
    return texts.join(QLatin1String(", "));
}

} // namespace LogRedaction
