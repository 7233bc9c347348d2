#pragma once

#include "Communication/Ctap2.h"

class HidHelper;
class PcscHelper;

// Lends Ctap2 one transport for the life of the object; Ctap2 has none again on every way out.
class AttachedTransport {
public:
    AttachedTransport(Ctap2& ctap2, HidHelper* hid);
    AttachedTransport(Ctap2& ctap2, PcscHelper* pcsc);
    ~AttachedTransport();
    AttachedTransport(const AttachedTransport&) = delete;
    AttachedTransport& operator=(const AttachedTransport&) = delete;

private:
    Ctap2& m_ctap2;
};

// Keeps Ctap2 on the key it was on: its settings (channel, PIN protocol, preview flag, token and
// credential-management requests) are put back when the object goes, so reading another key
// never leaves Ctap2 pointing at it.
class SavedCtap2Key {
public:
    explicit SavedCtap2Key(Ctap2& ctap2);
    ~SavedCtap2Key();
    SavedCtap2Key(const SavedCtap2Key&) = delete;
    SavedCtap2Key& operator=(const SavedCtap2Key&) = delete;

private:
    Ctap2& m_ctap2;
    const KeySettings m_settings;
};
