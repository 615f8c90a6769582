#pragma once

#include "Core/ApplicationId.h"
#include "Core/ClientInfo.h"
#include "Core/Error.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace Core {

class IntentResolver;

/// Handler choice and file sharing shared by every kind of intent request.
namespace IntentUtils {

struct HandlerCandidates {
    /// Settled without asking the user; may be empty.
    QString preferred;
    QStringList candidates;
    QString defaultHandler;
    /// For a privileged "OpenURI" of a local desktop file: the application it belongs to.
    QString desktopFileHandler;
};

using HandlerCallback = std::function<void(const QString &handler, const Error &error)>;
using ShareCallback = std::function<void(const QJsonObject &data, const QStringList &documents, const Error &error)>;

/// A "*.desktop" name through the desktop-file rule, any other text as an id.
ApplicationId applicationIdFromHandler(const QString &handler);

/// Code 6 when a non-privileged caller names an application of another organisation or package signer.
Error checkCaller(const ApplicationId &named, const ClientInfo &client);

Error resolveHandlers(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                      const ClientInfo &client, HandlerCandidates &result);

/// Settles the handler, asking the user through the resolver when needed; the callback runs once.
void chooseHandler(IntentResolver *resolver, const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                   const ClientInfo &client, const HandlerCallback &callback);

/// Registers the files named by "readFiles"/"writeFiles" behind "readFds"/"writeFds" with the document
/// portal for the application and writes the document paths into the data. Without descriptors the
/// callback runs before this returns.
void shareFiles(const QJsonObject &data, const QVariantMap &hints, const QString &application,
                const ShareCallback &callback);

} // namespace IntentUtils
} // namespace Core
