#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QVariantList>

/// The form in which commands appear in the log: the parameters of script, shell and mobile
/// commands may hold passwords and those of typing commands what is typed, so they are never shown;
/// file data is shown by its length.
namespace LogRedaction {

/// A message as compact JSON, with such parameters replaced.
QByteArray redacted(const QJsonDocument &message);
/// A command's parameters for the log, separated by ", ".
QString parameters(const QString &action, const QVariantList &params);

} // namespace LogRedaction
