#pragma once

// A scripted PC/SC service for what a virtual reader cannot show: many readers, a service that
// goes away, a reset card in the middle of a call, and exact command sequences.
#include "Base/Pcsc.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakeSCard {
    using Bytes = std::vector<uint8_t>;

    std::vector<std::string> readers{"Fake Reader 0"};
    std::vector<bool> cardPresent; // by reader index; a reader beyond the list holds a card
    std::deque<LONG> listResults; // consumed by SCardListReaders size queries first
    std::deque<LONG> connectResults; // consumed by SCardConnect first
    std::deque<LONG> transmitResults; // consumed by SCardTransmit first
    std::deque<LONG> beginResults; // consumed by SCardBeginTransaction first
    std::deque<LONG> reconnectResults; // consumed by SCardReconnect first
    // Answers (data + SW) for the commands; the default answers 9000.
    std::function<Bytes(const Bytes&)> card = [](const Bytes&) { return Bytes{0x90, 0x00}; };

    std::vector<Bytes> sent;
    // The transaction of the one card: its holder and depth, and the commands sent by a handle that
    // did not hold it.
    SCARDHANDLE transactionHolder = 0;
    int transactionDepth = 0;
    size_t sentOutsideTransaction = 0;
    int contextsEstablished = 0;
    int contextsReleased = 0;
    int disconnects = 0;
    SCARDHANDLE nextHandle = 100;
    bool contextValid = true;

    static FakeSCard& Get();
    static const SCardApi& Api();
    void Reset() { *this = FakeSCard{}; }
};
