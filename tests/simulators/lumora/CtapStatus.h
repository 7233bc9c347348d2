/*
 * Names the one-byte codes that command handlers return as a failure or compare with the result of
 * a check. The numbers are fixed by the CTAP standard and travel on the wire as they stand, so a
 * constant may be renamed but not renumbered; a gap in the sequence is just a number with no
 * constant here.
 */
#pragma once

#include <cstdint>

// CTAP 2.1 status bytes that the simulated key answers with.
namespace lumora::status {

// Zero means success: awaitUser and checkToken return it to let a request go on, and the handlers
// send any other result back as the failure.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInvalidCommand = 0x01;
constexpr uint8_t kInvalidParameter = 0x02;
constexpr uint8_t kInvalidLength = 0x03;
constexpr uint8_t kInvalidSeq = 0x04;
constexpr uint8_t kTimeout = 0x05;
constexpr uint8_t kChannelBusy = 0x06;
constexpr uint8_t kInvalidChannel = 0x0B;
constexpr uint8_t kCborUnexpectedType = 0x11;
constexpr uint8_t kInvalidCbor = 0x12;
constexpr uint8_t kMissingParameter = 0x14;
constexpr uint8_t kFpDatabaseFull = 0x17;
constexpr uint8_t kCredentialExcluded = 0x19;
constexpr uint8_t kUnsupportedAlgorithm = 0x26;
constexpr uint8_t kOperationDenied = 0x27;
constexpr uint8_t kKeyStoreFull = 0x28;
constexpr uint8_t kUnsupportedOption = 0x2B;
constexpr uint8_t kInvalidOption = 0x2C;
constexpr uint8_t kKeepaliveCancel = 0x2D;
constexpr uint8_t kNoCredentials = 0x2E;
constexpr uint8_t kUserActionTimeout = 0x2F;
constexpr uint8_t kNotAllowed = 0x30;
constexpr uint8_t kPinInvalid = 0x31;
constexpr uint8_t kPinBlocked = 0x32;
constexpr uint8_t kPinAuthInvalid = 0x33;
constexpr uint8_t kPinAuthBlocked = 0x34;
constexpr uint8_t kPinNotSet = 0x35;
constexpr uint8_t kPuatRequired = 0x36;
constexpr uint8_t kPinPolicyViolation = 0x37;
constexpr uint8_t kRequestTooLarge = 0x39;
constexpr uint8_t kActionTimeout = 0x3A;
constexpr uint8_t kInvalidSubcommand = 0x3E;
constexpr uint8_t kUnauthorizedPermission = 0x40;
constexpr uint8_t kOther = 0x7F;

} // namespace lumora::status
