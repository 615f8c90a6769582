#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QVariantList>

/// The form in which messages appear in the log: the parameters of script, shell and mobile
/// commands may hold passwords and those of typing commands what is typed, so they are never shown;
/// file data is shown by its length. What a driver answers may hold what was typed into the
/// application: replies, and anything else that is neither a command nor an announcement, are shown
/// by their size.
namespace LogRedaction {

/// A message for the log: a command as compact JSON with such parameters replaced, an announcement
/// by its application name, anything else by its size.
QByteArray redacted(const QByteArray &message, const QJsonDocument &document);
/// A command's parameters for the log, separated by ", ".
QString parameters(const QString &action, const QVariantList &params);

} // namespace LogRedaction
