#pragma once

#include "Core/DeviceType.h"

#include <QString>
#include <QStringList>

#include <map>

// What the application knows of one key model.
struct DeviceProperties {
    QString id; // the model's AAGUID, lower-case hexadecimal with dashes
    QString name;
    QString otpMinVersion; // first firmware with the OTP application
    QString pkiMinVersion; // first firmware with the PKI application; "999.99.99" for never
    QStringList additionalFeatures;
};

// The model table: every model but unknown.
const std::map<DeviceType, DeviceProperties>& kyvDevices();

// The model of a key from its AAGUID and firmware version. Models that share an AAGUID are told
// apart by the firmware reaching their PKI threshold; when none reaches it, the candidate without
// the PKI application (the one whose threshold is "never") is taken. unknown for a foreign AAGUID.
DeviceType modelForAaguid(const QString& aaguid, const QString& firmware);
