#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Keeps a PIN in memory only in sealed form: AES-256-GCM under a key and additional data that
// exist only in this object and are replaced at every seal. Opening a sealed text wipes both, so
// each text opens once, and only the latest seal opens at all.
class DataProtectionHelper {
public:
    // Fills the buffer with secure random bytes; false when the source failed.
    using RandomSource = std::function<bool(uint8_t* data, size_t size)>;

    struct Sealed {
        QString text; // Base64 of nonce, ciphertext and tag; empty on failure
        QString error;
        bool ok() const { return error.isEmpty(); }
    };
    struct Opened {
        SecretBytes pin;
        QString error;
        bool ok() const { return error.isEmpty(); }
    };
    enum class KeyState { empty, fresh, wiped };

    explicit DataProtectionHelper(RandomSource random = {});
    ~DataProtectionHelper();
    DataProtectionHelper(const DataProtectionHelper&) = delete;
    DataProtectionHelper& operator=(const DataProtectionHelper&) = delete;

    // The process's one instance, on the system's random source.
    static DataProtectionHelper& shared();

    // New key and additional data; a failed random source leaves both empty and fails the seal.
    Sealed encryptPin(const SecretBytes& pin);
    // Opens the latest sealed text once; the keys are wiped on every path.
    Opened decryptPin(const QString& sealed);

    KeyState keyState() const;

private:
    bool regenerateKeys();
    void wipeKeys();

    RandomSource m_random;
    mutable std::mutex m_lock;
    SecretBytes m_masterKeyData;
    SecretBytes m_optionalEntropy;
};
