#pragma once

#include <QString>

/// The hint keys and built-in intent names that every part of intent dispatch shares.
namespace Core::IntentKeys {

extern const QString MimeContent;
extern const QString PreferredHandler;
extern const QString ReadFiles;
extern const QString ReadFds;
extern const QString RefocusOnReturn;
extern const QString WriteFiles;
extern const QString WriteFds;
extern const QString ShowDialog;
extern const QString SuppressErrorDialog;
extern const QString OpenURI;
extern const QString Start;

} // namespace Core::IntentKeys
