#pragma once

#include "Core/FileDescriptor.h"

#include <QMetaType>
#include <QVector>

// The descriptors of an intent's "readFds"/"writeFds" hints travel in the hints map.
Q_DECLARE_METATYPE(QVector<Core::FileDescriptor>)
