#pragma once

// A secret store in memory that counts its writes and can refuse them.
#include "Platform/SecretStore.h"

#include <map>

class MemorySecretStore final : public SecretStore {
public:
    std::optional<SecretBytes> read(const QString& account) override
    {
        const auto item = items.find(account);
        return item == items.end() ? std::nullopt : std::optional(item->second.copy());
    }
    bool write(const QString& account, const SecretBytes& value) override
    {
        ++writes;
        if (refuseWrites)
            return false;
        items[account] = value.copy();
        return true;
    }

    std::map<QString, SecretBytes> items;
    int writes = 0;
    bool refuseWrites = false;
};
