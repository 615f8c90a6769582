#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantList>

/// Tells the kinds of bridge message apart by their members: a driver's reply, a driver's
/// announcement, a test tool's command, or something to ignore.
namespace MessageRouting {

enum class Kind { Reply, Announcement, Command, Ignored };

struct Route {
    Kind kind = Kind::Ignored;
    /// The "appConnect" object of an announcement.
    QJsonObject announcement;
    /// A command's action, without a leading "mobile:".
    QString action;
    /// A command's parameters: every number a double, every null an invalid value.
    QVariantList params;
    /// What a command that no slot takes is forwarded to the application as.
    QByteArray forwarded;
};

/// `message` as received and `document` parsed from it.
Route route(const QByteArray &message, const QJsonDocument &document);

} // namespace MessageRouting
