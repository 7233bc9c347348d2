#pragma once

#include "Platform/Bytes.h"

#include <QHashFunctions>
#include <QString>

// One discoverable credential, listed under its relying party.
struct RpItem {
    QString id; // the relying party's identifier
    QString name;
    QString idHash;
    Bytes userId;
    QString userName;
    QString credentialId; // the credential's identity
    QString credType;
    bool isChecked = false;
};

inline bool operator==(const RpItem& a, const RpItem& b)
{
    return a.credentialId == b.credentialId;
}

inline size_t qHash(const RpItem& item, size_t seed = 0)
{
    return qHash(item.credentialId, seed);
}
