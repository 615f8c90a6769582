#pragma once

#include "KeyStoreEntry.h"

#include <QtCrypto>
#include <memory>

/// One row of the key store model: the entry object and the store it belongs to (not owned).
struct KeyStoreItem {
    std::shared_ptr<KeyStoreEntry> entry;
    QCA::KeyStore *store = nullptr;
};
