/*
 * Chooses the conversion by the variant's exact meta type; the map and the hash can share one
 * template because their iterators offer the same key and value calls.
 */
#include "CGroupHint.h"

namespace Core {
namespace {

template <typename Map>
CGroupController::Settings convert(const Map &map)
{
    CGroupController::Settings settings;
    // A number becomes its decimal text, so 512 is stored as "512".
    for (auto item = map.begin(); item != map.end(); ++item)
        settings.insert(item.key(), item.value().toByteArray());
    return settings;
}

} // namespace

CGroupController::Settings cgroupSettingsFromHint(const QVariant &hint)
{
    if (hint.userType() == qMetaTypeId<CGroupController::Settings>())
        return hint.value<CGroupController::Settings>();
    if (hint.userType() == QMetaType::QVariantMap)
        return convert(hint.toMap());
    if (hint.userType() == QMetaType::QVariantHash)
        return convert(hint.toHash());
    return {};
}

} // namespace Core
