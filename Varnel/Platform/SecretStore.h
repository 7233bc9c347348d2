#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

#include <functional>

// The user's store of secrets at rest, one item per account name. The store may take its time (an
// unlock prompt): each call returns at once and answers through its callback, on the calling
// thread's event loop or before it returns.
class SecretStore {
public:
    // What a read found: the item's value, no such item, or a store that could not be read.
    enum class Found { value, none, unreachable };
    struct ReadResult {
        Found found = Found::none;
        SecretBytes value;
    };

    virtual ~SecretStore() = default;

    virtual void read(const QString& account, std::function<void(ReadResult)> done) = 0;
    // Stores the value, replacing any earlier one, under a label a person recognises in the
    // store's own manager; done gets false when the store refused or is unreachable.
    virtual void write(
        const QString& account, const QString& label, const SecretBytes& value, std::function<void(bool)> done)
        = 0;
};
