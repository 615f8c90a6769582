#pragma once

#include <QMetaType>
#include <QPair>

/// A device number split into its major and minor numbers.
using MajorMinorPair = QPair<quint32, quint32>;

Q_DECLARE_METATYPE(MajorMinorPair)
