#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

#include <optional>

class QSettings;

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

// The keys of the preferences and the accounts of the two secrets.
namespace PkiSettingKeys {
inline constexpr char isUserMode[] = "IsUserMode";
inline constexpr char appendSerialNumber[] = "AppendSerialNumber";
inline constexpr char maxRetryCount[] = "MaxRetryCount";
inline constexpr char useDefaultTokenName[] = "UseDefaultTokenName";
inline constexpr char useDefaultSoPin[] = "UseDefaultSoPin";
inline constexpr char useDefaultUserPin[] = "UseDefaultUserPin";
inline constexpr char defaultTokenName[] = "DefaultTokenName";
inline constexpr char defaultSoPin[] = "DefaultSoPin";
inline constexpr char defaultUserPin[] = "DefaultUserPin";
} // namespace PkiSettingKeys

// The flags, the error limit and the token name from the user's preferences; a value missing or
// unreadable keeps its default. Only "true" and "false" count as flags; the error limit is an
// unsigned decimal (a leading "+" allowed) within 1 to 15, else the default.
void loadPkiPreferences(const QSettings& store, PkiSettings& settings);
// Stores the same seven values as texts, in that order.
void savePkiPreferences(QSettings& store, const PkiSettings& settings);
// The error limit stored as text, when it is a valid one.
std::optional<unsigned> parsePkiRetryCount(const QString& text);

// A setting that holds a secret (a default PIN left in clear text by an earlier version), read
// straight into the secret type; empty when it is missing. What QSettings keeps of its file is its own.
SecretBytes readSecretSetting(const QSettings& store, const QString& key);
// The token's factory default PIN: the setting "factoryPin"; when it is not set, the build
// setting TARN5_FACTORY_USER_PIN ("90817263"), which the token module's initialisation uses too.
SecretBytes readFactoryPin();
