#pragma once

#include <QByteArray>
#include <QVariantList>

class ITransportClient;
class QObject;

/// Calls the slot `method` of `target` with the client and as many of `values` as the first slot
/// of that name (most derived class first) takes; a JSON null ends the list except where the slot
/// takes a QVariant. The meta-object system then picks the overload by the types actually passed.
/// `found` tells whether any method of that name exists. True when the call was made.
bool invokeByName(ITransportClient *client, QObject *target, const QByteArray &method, const QVariantList &values,
                  bool *found = nullptr);
