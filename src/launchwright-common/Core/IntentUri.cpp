/*
 * Converts an intent to a single URI and back. toUri writes the hints as query items and the name
 * and parameters as a semicolon-separated fragment, tagging each value with a type letter and a
 * dot; fromUri reads the same layout and rebuilds typed JSON values. One value that cannot be
 * written spoils the whole URI, while on reading a bad parameter fails the intent but a bad hint
 * does not.
 */
#include "Core/IntentUri.h"

#include <QDebug>
#include <QJsonValue>
#include <QUrl>
#include <QUrlQuery>
#include <caller/QtCallerLog.h>

namespace Core::IntentUri {
namespace {

const QString Scheme = QStringLiteral("intent");
const QString FragmentHead = QStringLiteral("Intent;name=");
const QString FragmentEnd = QStringLiteral("end");

// An empty result means failure and toUri relies on that. It cannot be confused with a real value,
// since even an empty string is written as "S.".
QString valueToString(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("B.true") : QStringLiteral("B.false");
    case QJsonValue::Double:
        return QStringLiteral("d.") + QString::number(value.toDouble(), 'g', 6);
    case QJsonValue::String:
        // ";" separates the fragment's parameters and has no escape.
        if (value.toString().contains(QLatin1Char(';'))) {
            qWarning() << "Cannot encode strings with semicolons";
            return {};
        }
        return QStringLiteral("S.") + value.toString();
    case QJsonValue::Array:
    case QJsonValue::Object:
        qWarning() << "Intent URI conversion does not support arrays or maps";
        return {};
    default:
        return {};
    }
}

/// Keeps the first problem found for the caller of fromUri.
void tell(QString *problem, const QString &text)
{
    if (problem && problem->isEmpty())
        *problem = text;
}

QJsonValue valueFromString(const QString &text, QString *problem)
{
    // The shortest valid text is a letter and a dot: "S." is the empty string, a bare "S" is
    // refused.
    if (text.size() < 2 || text.at(1) != QLatin1Char('.')) {
        tell(problem, QStringLiteral("Intent URI with invalid value"));
        return QJsonValue();
    }
    const QString rest = text.mid(2);
    switch (text.at(0).unicode()) {
    case 'B':
        return rest == QLatin1String("true");
    case 'S':
        return rest;
    case 'd':
        return rest.toDouble();
    // Accepted on reading only; valueToString writes numbers as "d.".
    case 'i':
        return rest.toInt();
    default:
        tell(problem, QStringLiteral("Unknown intent value type: %1").arg(Caller::shownText(text.left(1))));
        return QJsonValue();
    }
}

std::tuple<QString, QJsonObject, QJsonObject> failure()
{
    return {QString(), QJsonObject(), QJsonObject()};
}

} // namespace

QUrl toUri(const QString &name, const QJsonObject &hints, const QJsonObject &parameters)
{
    if (name.isEmpty())
        return {};
    QUrl url;
    url.setScheme(Scheme);

    QUrlQuery query;
    for (auto it = hints.begin(); it != hints.end(); ++it) {
        const QString text = valueToString(it.value());
        if (text.isEmpty())
            return {};
        query.addQueryItem(it.key(), text);
    }
    url.setQuery(query);

    QStringList parts{name};
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        const QString text = valueToString(it.value());
        if (text.isEmpty())
            return {};
        parts.append(it.key() + QLatin1Char('=') + text);
    }
    // Name "View" with parameter n = 5 gives "Intent;name=View;n=d.5;end".
    url.setFragment(FragmentHead + parts.join(QLatin1Char(';')) + QLatin1Char(';') + FragmentEnd, QUrl::TolerantMode);
    url.setAuthority(QStringLiteral(""));
    return url;
}

std::tuple<QString, QJsonObject, QJsonObject> fromUri(const QUrl &uri, QString *problem)
{
    if (!uri.isValid()) {
        tell(problem, QStringLiteral("Invalid intent URI %1").arg(Caller::shownText(uri.errorString())));
        return failure();
    }
    const QString fragment = uri.fragment(QUrl::PrettyDecoded);
    if (uri.scheme() != Scheme || !fragment.startsWith(FragmentHead) || !fragment.endsWith(FragmentEnd)) {
        tell(problem, QStringLiteral("Not an intent URI: %1").arg(Caller::shownText(uri.toString())));
        return failure();
    }

    QJsonObject hints;
    const auto items = QUrlQuery(uri).queryItems(QUrl::PrettyDecoded);
    // A malformed hint is stored as null and parsing goes on, though its problem is still
    // reported.
    for (const auto &item : items)
        hints[item.first] = valueFromString(item.second, problem);

    // "Intent;name=View;n=d.5;end" leaves "View", "n=d.5" and "end". The first part is the name,
    // so the loop starts at 1.
    const QStringList parts = fragment.mid(FragmentHead.size()).split(QLatin1Char(';'));
    QJsonObject parameters;
    for (int i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == FragmentEnd)
            break;
        const int equals = part.indexOf(QLatin1Char('='));
        // Refuses both a part without "=" and one with an empty key.
        if (equals <= 0) {
            tell(problem, QStringLiteral("Invalid intent URI: %1").arg(Caller::shownText(uri.toString())));
            return failure();
        }
        const QJsonValue value = valueFromString(part.mid(equals + 1), problem);
        // valueFromString has already reported the exact cause by now, and tell keeps that first
        // text.
        if (value.isNull()) {
            tell(problem, QStringLiteral("Invalid intent URI: %1").arg(Caller::shownText(uri.toString())));
            return failure();
        }
        parameters[part.left(equals)] = value;
    }
    return {parts.first(), hints, parameters};
}

} // namespace Core::IntentUri
