#pragma once

#include "Platform/Bytes.h"

#include <QHashFunctions>
#include <QString>

#include <memory>

// One fingerprint template of the selected key.
class FpItem {
public:
    FpItem(Bytes id, QString friendlyName)
        : templateId(std::move(id))
        , templateFriendlyName(std::move(friendlyName))
    {
    }

    Bytes templateId; // what the key assigned; the row's identity
    QString templateFriendlyName;
    bool isChecked = false;
};

inline bool operator==(const FpItem& a, const FpItem& b)
{
    return a.templateId == b.templateId;
}

inline size_t qHash(const FpItem& item, size_t seed = 0)
{
    return qHashRange(item.templateId.begin(), item.templateId.end(), qHash(item.templateId.size(), seed));
}

using FpItemRef = std::shared_ptr<FpItem>;
