#pragma once

#include <QString>

class QDBusContext;

/// The process behind a D-Bus call as its /proc entry shows it: the process id the bus daemon gives
/// (0 when it gives none) and the user and group names owning the entry. The names stay empty when
/// the entry is missing or does not belong to the user the bus knows the caller as (a non-dumpable
/// process has a root-owned entry, and a reused process id names someone else).
struct CallerProcess {
    uint pid = 0;
    QString user;
    QString group;

    static CallerProcess of(const QDBusContext &call);
};
