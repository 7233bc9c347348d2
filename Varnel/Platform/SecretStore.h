#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

#include <optional>

// The user's store of secrets at rest, one item per account name.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's value; none when the store has no such item or cannot be read.
    virtual std::optional<SecretBytes> read(const QString& account) = 0;
    // Stores the value, replacing any earlier one; false when the store refused or is unreachable.
    virtual bool write(const QString& account, const SecretBytes& value) = 0;
};
