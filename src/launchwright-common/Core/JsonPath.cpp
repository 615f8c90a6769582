/*
 * Walks paths such as "files[0].uri" through JSON values to read, write or expand them. The three
 * public functions share nextPathElement, which cuts one element off the front of the path at each
 * call, so the remaining text is the position in the path. Writing recurses and rebuilds the
 * containers on the way back; expansion recurses at each wildcard and collects concrete paths.
 */
#include "Core/JsonPath.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

namespace Core::JsonPath {
namespace {

enum class Element { End = 0, Key = 1, Index = 2, AnyKey = 3, AnyIndex = 4 };

// Consumes the path in place: "files[0].uri" gives Key "files", Index 0, Key "uri" and then End. A
// malformed bracket is logged and also reported as End, so callers cannot tell it from a finished
// path.
Element nextPathElement(QString &path, QString &key, int &index)
{
    for (;;) {
        if (path.isEmpty())
            return Element::End;
        int cut = 0;
        while (cut < path.size() && path.at(cut) != QLatin1Char('[') && path.at(cut) != QLatin1Char('.'))
            ++cut;
        if (cut > 0) {
            key = path.left(cut);
            path.remove(0, cut);
            return key == QLatin1String("*") ? Element::AnyKey : Element::Key;
        }
        // Dots only separate, so leading or doubled ones are skipped and "a..b" reads as "a.b".
        if (path.at(0) == QLatin1Char('.')) {
            path.remove(0, 1);
            continue;
        }
        const int close = path.indexOf(QLatin1Char(']'));
        if (close < 0) {
            Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, std::nullopt,
                                   "JSON path error: missing right bracket");
            return Element::End;
        }
        // For "[12].x" the bracket closes at 3, the inner text is "12" and ".x" remains.
        const QString inner = path.mid(1, close - 1);
        path.remove(0, close + 1);
        if (inner == QLatin1String("*"))
            return Element::AnyIndex;
        bool ok = false;
        // Negative numbers are accepted here; the callers count them from the end of the array.
        index = inner.toInt(&ok, 10);
        if (!ok) {
            Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, std::nullopt,
                                   "JSON path error: could not parse index \"%1\"", {inner});
            return Element::End;
        }
        return Element::Index;
    }
}

// JSON containers are values, so each level changes a copy and returns it for its parent to store.
// The new value only reaches the document through this chain of results.
QJsonValue setAt(const QJsonValue &current, QString path, const QJsonValue &newValue)
{
    QString key;
    int index = 0;
    switch (nextPathElement(path, key, index)) {
    case Element::End:
        return newValue;
    case Element::Key: {
        // toObject() gives an empty object for anything else, so missing or scalar members on the
        // way are replaced: writing 1 to "a.b" in {} gives {"a":{"b":1}}.
        QJsonObject object = current.toObject();
        object[key] = setAt(object.value(key), path, newValue);
        return object;
    }
    case Element::Index: {
        QJsonArray array = current.toArray();
        // With three elements -1 becomes 2, while -4 becomes -1 and is still outside. A value that
        // is no array counts as having no elements.
        if (index < 0)
            index += array.size();
        // Writing outside the array would have to invent the elements in between.
        if (index < 0 || index >= array.size())
            return current;
        array[index] = setAt(array.at(index), path, newValue);
        return array;
    }
    // A wildcard names no single place to write to, so the value stays as it is.
    default:
        return current;
    }
}

QString joined(const QString &prefix, const QString &rest)
{
    // "a" joins "b" as "a.b", but "[0]" as "a[0]"; an empty rest, from a pattern ending in the
    // wildcard, adds no dot.
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('[')))
        return prefix + rest;
    return prefix + QLatin1Char('.') + rest;
}

QStringList resolveFrom(QJsonValue current, QString pattern, QString prefix)
{
    QString key;
    int index = 0;
    for (;;) {
        switch (nextPathElement(pattern, key, index)) {
        case Element::End:
            return {prefix};
        case Element::Key: {
            const QJsonObject object = current.toObject();
            if (!current.isObject() || !object.contains(key))
                return {};
            current = object.value(key);
            prefix = prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key;
            break;
        }
        case Element::Index: {
            const QJsonArray array = current.toArray();
            if (index < 0)
                index += array.size();
            if (index < 0 || index >= array.size())
                return {};
            current = array.at(index);
            // Uses the adjusted index, so "[-1]" on three elements is returned as "[2]".
            prefix += QStringLiteral("[%1]").arg(index);
            break;
        }
        case Element::AnyKey: {
            QStringList result;
            const QJsonObject object = current.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                const QString memberPrefix = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
                for (const QString &path : resolveFrom(it.value(), pattern, QString()))
                    result.append(joined(memberPrefix, path));
            }
            return result;
        }
        case Element::AnyIndex: {
            QStringList result;
            const QJsonArray array = current.toArray();
            for (int i = 0; i < array.size(); ++i) {
                const QString elementPrefix = prefix + QStringLiteral("[%1]").arg(i);
                // The pattern is passed by value, so each element matches the same remainder. With
                // {"files":[{"uri":"x"},{}]} the pattern "files[*].uri" gives just "files[0].uri",
                // as the second element has no such member.
                for (const QString &path : resolveFrom(array.at(i), pattern, QString()))
                    result.append(joined(elementPrefix, path));
            }
            return result;
        }
        }
    }
}

} // namespace

QJsonValue value(const QJsonObject &document, const QString &path)
{
    QJsonValue current = document;
    QString rest = path;
    QString key;
    int index = 0;
    for (;;) {
        switch (nextPathElement(rest, key, index)) {
        case Element::End:
            return current;
        case Element::Key:
            current = current.toObject().value(key);
            // Missing members become null at once, and later keys below them stay null.
            if (current.isUndefined())
                current = QJsonValue();
            break;
        case Element::Index: {
            const QJsonArray array = current.toArray();
            if (index < 0)
                index += array.size();
            // Undefined survives only at the end of the path: "a[9]" outside the array is
            // undefined, but "a[9].b" is null again through the key branch.
            current = index >= 0 && index < array.size() ? array.at(index) : QJsonValue(QJsonValue::Undefined);
            break;
        }
        default:
            break;
        }
    }
}

void setValue(QJsonObject &document, const QString &path, const QJsonValue &value)
{
    // With an empty path setAt returns the new value itself, and toObject() turns one that is no
    // object into an empty document.
    document = setAt(document, path, value).toObject();
}

QStringList resolve(const QJsonObject &document, const QString &pattern)
{
    return resolveFrom(document, pattern, QString());
}

} // namespace Core::JsonPath
