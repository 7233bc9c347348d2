#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

// The persisted PKI defaults.
struct PkiSettings {
    bool isUserMode = false;
    bool appendSerialNumber = true;
    unsigned maxRetryCount = 8;
    bool useDefaultTokenName = true;
    bool useDefaultSoPin = true;
    bool useDefaultUserPin = true;
    QString defaultTokenName;
    SecretBytes defaultSoPin;
    SecretBytes defaultUserPin;
};

// The flags, the retry count and the token name from the user's preferences; a value missing or
// unreadable keeps its default. The default PINs belong to the protected credential store and are
// never read from or written to the preferences.
void loadPkiPreferences(PkiSettings& settings);
// Stores the same values, each as text ("true"/"false", the count in decimal).
void savePkiPreferences(const PkiSettings& settings);

// The token's factory default PIN: the setting "factoryPin"; when it is not set, the build
// setting TARN5_FACTORY_USER_PIN ("90817263"), which the token module's initialisation uses too.
SecretBytes readFactoryPin();
