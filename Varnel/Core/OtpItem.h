#pragma once

#include "Communication/OtpFrames.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <memory>

// One used OTP slot of the selected key.
class OtpItem {
public:
    OtpItem(std::shared_ptr<OtpSetting> slotSetting, int slotNumber)
        : setting(std::move(slotSetting))
        , slot(slotNumber)
    {
    }

    QUuid id = QUuid::createUuid(); // the row's identity for the screens
    std::shared_ptr<OtpSetting> setting;
    int slot; // the slot number on the key
    QString password; // the code shown for the slot now
    bool isChecked = false;
};

// Items are the same slot when their slot numbers are equal.
inline bool operator==(const OtpItem& a, const OtpItem& b)
{
    return a.slot == b.slot;
}

inline size_t qHash(const OtpItem& item, size_t seed = 0)
{
    return qHash(item.slot, seed);
}

using OtpItemRef = std::shared_ptr<OtpItem>;
