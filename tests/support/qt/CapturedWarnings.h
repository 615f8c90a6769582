#pragma once

#include <QString>
#include <QStringList>

namespace TestSupport {

/// Collects the warnings Qt logs while it lives, in order, and passes them on to the handler it
/// replaced. One at a time.
class CapturedWarnings {
public:
    CapturedWarnings();
    CapturedWarnings(const CapturedWarnings &) = delete;
    CapturedWarnings &operator=(const CapturedWarnings &) = delete;
    ~CapturedWarnings();

    QStringList lines() const;
    /// The lines that contain `text`.
    QStringList matching(const QString &text) const;
    void clear();
};

} // namespace TestSupport
