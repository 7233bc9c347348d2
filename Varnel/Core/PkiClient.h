#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include <QString>

#include <optional>
#include <vector>

class PcscMonitor;

// The PKI client's error kinds; the client keeps the last one. alreadyInitialized, parameterError,
// noSlots and initFailed are for callers; the client itself sets none of them.
enum class KyvPkiError : uint8_t {
    none,
    libraryNotFound,
    alreadyInitialized,
    deviceNotFound,
    parameterError,
    commandFailed,
    pinIncorrect,
    pinLocked,
    noSlots,
    initFailed,
};

// A slot whose token has a readable serial number.
struct PSlot {
    CK_SLOT_ID slotId = 0;
    QString serialNumber;
    bool operator==(const PSlot&) const = default;
};

// What the application core needs of the PKI client: whether the token library is loaded and a
// slot's token information. The PKI layer implements it; NoTokenPkiClient stands in until it does.
class PkiClient {
public:
    virtual ~PkiClient() = default;

    virtual bool loaded() const = 0;
    virtual KyvPkiError lastError() const = 0;

    // The reader monitor whose reader table the client reads; set once, on the main thread.
    virtual void setPcscMonitor(PcscMonitor* monitor) = 0;

    // Unloads the token library and loads it again, so that its slots follow the readers. Work
    // queue.
    virtual void reloadLibrary() = 0;

    // The slots whose token has a readable serial number; empty when the library is not loaded.
    // Work queue.
    virtual std::vector<PSlot> refreshSlots() = 0;

    // The token information of a slot, or none when the slot holds no readable token. Holds the
    // process-wide reader lock for the call: call it on the work queue, never on the main thread.
    virtual std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID slot) = 0;
};

// No token library, so no token anywhere. Not the PKI client.
class NoTokenPkiClient final : public PkiClient {
public:
    bool loaded() const override { return false; }
    KyvPkiError lastError() const override { return KyvPkiError::libraryNotFound; }
    void setPcscMonitor(PcscMonitor*) override { }
    void reloadLibrary() override { }
    std::vector<PSlot> refreshSlots() override { return {}; }
    std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID) override { return std::nullopt; }
};
