/*
 * Fixes one spelling for each hint key and intent name; lookups are case-sensitive, so "openURI"
 * would not match OpenURI. The strings are initialised at start-up, so static objects in other
 * source files must not read them in their constructors.
 */
#include "Core/IntentKeys.h"

namespace Core::IntentKeys {

const QString MimeContent = QStringLiteral("mimeContent");
const QString PreferredHandler = QStringLiteral("preferredHandler");
const QString ReadFiles = QStringLiteral("readFiles");
const QString ReadFds = QStringLiteral("readFds");
const QString RefocusOnReturn = QStringLiteral("refocusOnReturn");
const QString WriteFiles = QStringLiteral("writeFiles");
const QString WriteFds = QStringLiteral("writeFds");
const QString ShowDialog = QStringLiteral("showDialog");
const QString SuppressErrorDialog = QStringLiteral("suppressErrorDialog");
const QString OpenURI = QStringLiteral("OpenURI");
const QString Start = QStringLiteral("Start");

} // namespace Core::IntentKeys
