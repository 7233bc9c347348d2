#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One file of the simulated card's ISO 7816-4 file system.
struct CardFile {
    uint16_t fid = 0;
    uint8_t fdb = 0;
    uint8_t sfi = 0;
    uint8_t lcsi = 0x01;
    Bytes sac; // compact security attributes, 7F then seven condition bytes
    Bytes expandedSac; // kept and returned, not evaluated
    uint16_t seFid = 0;
    Bytes name;
    Bytes data; // transparent and key files
    std::vector<Bytes> records; // record files, pre-allocated and zero-filled
    uint8_t recordLength = 0;
    CardFile* parent = nullptr;
    std::vector<std::unique_ptr<CardFile>> children;

    bool IsDf() const { return (fdb & 0x30) == 0x30; }
    bool IsTransparent() const { return fdb == 0x01 || fdb == 0x09 || fdb == 0x19; }
    bool IsRecordFile() const { return !IsDf() && !IsTransparent(); }
    size_t AllocatedSize() const;

    CardFile* Child(uint16_t id) const;
    CardFile* AddChild(std::unique_ptr<CardFile> file);
    bool RemoveChild(const CardFile* file);

    // The FCP template 62 L ... in the layout the host builds for CREATE FILE.
    Bytes Fcp() const;
    // Parses the data of CREATE FILE; null when it is not a usable FCP.
    static std::unique_ptr<CardFile> FromFcp(const Bytes& fcp);
};

// The card's persistent content, what survives power cycles.
struct CardImage {
    std::unique_ptr<CardFile> mf; // null on a blank card
    Bytes serial = DefaultSerial();
    uint8_t operationMode = 1;
    bool clearCardEnabled = true;
    // The master file puts the wipe under the SO: true for the layout the library lays down, false
    // for one another program made (whose access conditions know nothing of this SO PIN).
    bool wipeNeedsSo = true;
    size_t totalMemory = 64 * 1024;

    size_t UsedMemory() const;

    static Bytes DefaultSerial() { return {0x4B, 0x59, 0x56, 0x00, 0x00, 0x00, 0x12, 0x34}; }

    static CardImage Blank(const Bytes& serial = DefaultSerial());
    // An initialised LYX token with the given PINs (tries 3 each) and FIPS byte.
    static CardImage Lyx(
        const Bytes& soPin, const Bytes& userPin, uint8_t fipsByte, const Bytes& serial = DefaultSerial());
    // An initialised FIPS-mode token as the library's FIPS initialisation leaves it: no SO PIN
    // file, the SO key diversified from the 8-byte SO secret (key 1 of 0002, 3 tries) and the SM
    // key (key 2), the FIPS security attributes and SE records, the MF activated.
    static CardImage Fips(const Bytes& soSecret, const Bytes& userPin, const Bytes& serial = DefaultSerial());
    // Variants of an initialised token: "v4" (layout version 4), "other-layout" (version 2), both
    // laid out by another program (the wipe is not under the SO),
    // "user-blocked" (no user PIN tries left), "dir-full" (certificate directory 10 of 10 in use),
    // "cert-bitmap-full" (all 24 tracked certificate records marked in use). False for another name.
    bool ApplyVariant(const std::string& name);
};
