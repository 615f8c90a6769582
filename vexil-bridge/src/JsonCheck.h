#pragma once

#include <QByteArray>

/// Tells whether bytes are one JSON document as Qt's parser reads it, before that parser sees them.
/// Qt 5.15's parser leaks the value that a repeated member name overwrites, so such messages must
/// never reach it; member names are compared as that parser decodes them, escapes included. The
/// check allocates nothing that grows with the text but a record per member of the open objects.
namespace JsonCheck {

enum class Verdict {
    /// An object or an array (Qt accepts no other top-level value), nested at most 1024 deep;
    /// Qt may still refuse its text for bad UTF-8 or a number it cannot read.
    Document,
    /// A whole document in which some object repeats a member name.
    DuplicateKey,
    /// No whole document: a syntax error, something after the document, or an end too early.
    NotJson,
};

/// `members`, when given, receives the number of object members in the text (the fuzzer compares
/// it with what Qt made of a document).
Verdict check(const QByteArray &text, qsizetype *members = nullptr);

} // namespace JsonCheck
