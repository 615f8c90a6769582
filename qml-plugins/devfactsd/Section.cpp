/*
 * Streams rows and prints them for debugging; both stream operators use the same order and the
 * same signed type, so they must be changed together.
 */
#include "Section.h"

QDataStream &operator<<(QDataStream &stream, const Section &section)
{
    return stream << section.value << qint64(section.type);
}

QDataStream &operator>>(QDataStream &stream, Section &section)
{
    qint64 type = 0;
    stream >> section.value >> type;
    section.type = quint64(type);
    return stream;
}

QDebug operator<<(QDebug debug, const Section &section)
{
    QDebugStateSaver saver(debug);
    debug << "Section - Value: " << section.value << "Section - Type: " << section.type
          << "Section - Details: " << section.details;
    return debug;
}
