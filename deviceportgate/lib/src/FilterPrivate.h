#pragma once

#include "Filter.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace Talvor::Devices {

class FilterPrivate {
public:
    explicit FilterPrivate(Filter *q);

    Filter *q_ptr;
    QMap<Filter::Criteria, QStringList> criteria;
    /// The property each criterion reads.
    const QMap<Filter::Criteria, QString> translator;
};

} // namespace Talvor::Devices
