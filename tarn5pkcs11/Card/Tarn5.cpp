/*
 * Builds the card's command APDUs and turns its status words into results, mostly 1 for success, 0
 * for failure and a negative number for PIN tries or a missing record. Commands pass through
 * SendApdu, which calls Pcsc::Transmit and, when that fails, runs one repair that may reconnect,
 * reselect DF 4100 and verify the cached PIN. Attach must come first, since the pointers it sets
 * are used unchecked. The status word stays in Pcsc until the next command, so it is read right
 * after sending. Cryptographic work runs as SetSecurityEnvironment, the operation's blocks, then
 * GetResponse for the waiting bytes.
 */
#include "Card/Tarn5.h"

#include "Card/Tarn5Helper.h"

#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/Token.h"
#include "Platform/SecretBytes.h"

#include <cstring>
#include <string>

namespace {

// The largest data length that the single length byte of a short APDU can state.
constexpr size_t kBlock = 255;
constexpr uint8_t kUserPinReference = 0x81;
constexpr size_t kMaxPin = 255;
constexpr int kReasonNotFound = 4; // Pcsc::IsRetransmitRequired: 6A82 to SELECT, 6A83 to VERIFY

// Both bits of 0x0C must be set, as in classes 0x0C and 0x8C; the chaining classes 0x10 and 0x90
// do not count as secured.
bool IsSecuredClass(uint8_t cla)
{
    return (cla & 0x0C) == 0x0C;
}

std::string Text(const char* name, const char* suffix)
{
    return std::string(name) + suffix;
}

} // namespace

Tarn5::Tarn5(uint16_t version)
    : TarnFactory(nullptr, 0, nullptr, nullptr)
    , m_version(version)
{
}

// The pointers are stored as given, so what they point to must outlive the commands sent through
// this object.
void Tarn5::Attach(Pcsc* pcsc, SCARDHANDLE handle, Debug* debug, CTokenInfo* slot)
{
    m_pcsc = pcsc;
    m_hCard = handle;
    m_debug = debug;
    m_slot = slot;
}

// For commands that got no usable answer, so the device fault count goes up; LogStatusError leaves
// it alone because there the card did answer. Both return 0 so that a caller can return their
// result directly.
int Tarn5::LogSendError(const char* name)
{
    ++m_deviceFaults;
    m_debug->LOG(Text(name, "() - Error, Exit").c_str());
    return 0;
}

int Tarn5::LogStatusError(const char* name)
{
    m_debug->LOG(Text(name, "() - Error, SW1SW2 = ").c_str(), m_pcsc->LastStatusWord(), "%04X");
    return 0;
}

// Unlike the command methods, this returns 0 when the card answered, whatever its status word. 1
// means that the repair worked but the command was not sent again and the caller must rebuild its
// state first; kTransmitFailed means that the command failed.
int Tarn5::SendApdu(
    const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength, unsigned char logFlags)
{
    const int result = m_pcsc->Transmit(command, length, answer, answerLength, m_slot, m_hCard, logFlags);
    if (result == 0)
        return 0;
    // Inside DF 4100 a file the card does not find is not there: that answer stands, and
    // selecting DF 4100 to ask again would only repeat it.
    if (result == kReasonNotFound && !m_slot->outsideDf4100 && m_pcsc->LastStatusWord() == 0x6A82) {
        // Counts as an answer without data; the caller finds 6A82 in the last status word and
        // handles it like any refusal.
        if (answerLength != nullptr)
            *answerLength = 0;
        return 0;
    }
    // A repair never triggers another repair: a command sent inside one simply fails.
    if (m_inRepair)
        return Pcsc::kTransmitFailed;
    // Set around the repair because that path comes back here: ReselectFile4100 or ResendApdu
    // calls VerifyCachedUserPin, whose VERIFY is sent through SendApdu. Without the flag a failing
    // VERIFY would start a repair inside the repair, without end.
    m_inRepair = true;
    const int repaired = ResendApdu(result, command, length, answer, answerLength, logFlags);
    m_inRepair = false;
    return repaired;
}

// Returns what VerifyPin returns: 1 when accepted, 0 when there is no cache or no clear verdict,
// negative when the card refused the PIN. Callers in a repair therefore test for less than 1.
int Tarn5::VerifyCachedUserPin()
{
    CPinCache* cache = m_slot->pinCache;
    if (cache == nullptr)
        return 0;
    const int result = VerifyPin(kUserPinReference, cache, cache->GetLength());
    // Negative results alone mean a wrong or blocked PIN. A 0, such as a lost connection, says
    // nothing about the PIN, so login and cache stay for another attempt.
    if (result < 0) {
        // A stale cached PIN must not burn the user's tries: drop the login instead.
        m_slot->userLoggedIn = 0;
        cache->Clear();
    }
    return result;
}

int Tarn5::RestoreLogin()
{
    // With nobody logged in there is nothing to restore, which counts as success.
    return m_slot->userLoggedIn ? VerifyCachedUserPin() : 1;
}

// Repairs by reason, then resends. Reason 1 reconnects and reselects DF 4100, reasons 2 and 4 only
// reselect, and reason 3 only verifies the cached PIN again. The order matters: the directory can
// be selected only over a working connection, and the command is repeated only once directory and
// login are back.
int Tarn5::ResendApdu(
    int reason, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength, unsigned char logFlags)
{
    if (reason < 1 || reason > 4)
        return Pcsc::kTransmitFailed;
    if (reason == 1 && !m_pcsc->Reconnect(m_slot->slotID, m_hCard, SCARD_LEAVE_CARD))
        return Pcsc::kTransmitFailed;
    if ((reason == 1 || reason == 2 || reason == 4) && !ReselectFile4100(true))
        return Pcsc::kTransmitFailed;
    // ReselectFile4100 already verified the cached PIN when logged in; reason 3 does it alone.
    if (reason == 3 && m_slot->userLoggedIn && VerifyCachedUserPin() < 1)
        return Pcsc::kTransmitFailed;
    // A secured command carries a cryptogram under a challenge the card has forgotten: the caller
    // rebuilds it, as it restores the security environment for an answer-secret command.
    if ((logFlags & kSecretAnswer) || IsSecuredClass(command[0]))
        return 1;
    // Goes straight to Transmit, so the command gets exactly one more try and a second failure is
    // final.
    if (m_pcsc->Transmit(command, length, answer, answerLength, m_slot, m_hCard, logFlags) != 0)
        return Pcsc::kTransmitFailed;
    m_debug->LOG("Tarn5::ResendApdu() - Exit");
    return 0;
}

int Tarn5::ReselectFile4100(bool force)
{
    // Without force, a slot not marked as outside DF 4100 costs no command. A repair passes force
    // because after a failure that mark no longer proves where the card stands.
    if (!force && !m_slot->outsideDf4100)
        return 1;
    static const uint8_t select4100[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00};
    // Bypasses SendApdu, whose repair would call this method again.
    if (m_pcsc->Transmit(select4100, sizeof select4100, nullptr, nullptr, m_slot, m_hCard, 0) != 0)
        return 0;
    if (m_slot->userLoggedIn && VerifyCachedUserPin() < 1)
        return 0;
    // Cleared last, after the login is back as well: when SELECT or VERIFY fails, a mark that was
    // set stays set and the next unforced call tries again.
    m_slot->outsideDf4100 = 0;
    return 1;
}

// Success is exactly 9000. A command whose good answer is 61xx, such as SELECT, cannot use this
// and checks the status word itself.
int Tarn5::SimpleCommand(const char* name, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength,
    unsigned char logFlags)
{
    m_debug->LOG(Text(name, "() - Enter").c_str());
    if (SendApdu(command, length, answer, answerLength, logFlags) != 0)
        return LogSendError(name);
    if (m_pcsc->LastStatusWord() != 0x9000)
        return LogStatusError(name);
    m_debug->LOG(Text(name, "() - Exit").c_str());
    return 1;
}

int Tarn5::ReadCommand(
    const char* name, const uint8_t* command, size_t length, uint8_t* answer, size_t asked, unsigned char logFlags)
{
    // Goes in as the room in the answer buffer and comes back as the number of bytes received.
    size_t answered = asked;
    const int result = SimpleCommand(name, command, length, answer, &answered, logFlags);
    return result && WholeAnswer(name, answer, asked, answered);
}

int Tarn5::WholeAnswer(const char* name, uint8_t* answer, size_t asked, size_t answered)
{
    // Done before the length is judged, so that even on failure the buffer holds zeros and not
    // stale bytes behind the received part.
    ClearUnanswered(answer, asked, answered);
    if (answered == asked)
        return 1;
    // Fewer bytes than asked for: the card's answer is damaged, never data.
    ++m_deviceFaults;
    m_debug->LOG(Text(name, "() - Error, Short Answer = ").c_str(), static_cast<unsigned long>(answered));
    return 0;
}

int Tarn5::SelectFile(const uint8_t* fid, FileInfoType* info)
{
    m_debug->LOG("Tarn5::SelectFile() - Enter");
    const uint8_t command[] = {0x00, 0xA4, 0x00, 0x00, 0x02, fid[0], fid[1]};
    if (SendApdu(command, sizeof command, nullptr, nullptr, 0) != 0)
        return LogSendError("Tarn5::SelectFile");
    const uint16_t sw = m_pcsc->LastStatusWord();
    // Only 61xx counts: the card always has the file control parameters waiting after a SELECT.
    if ((sw >> 8) != 0x61)
        return LogStatusError("Tarn5::SelectFile");
    // Recorded after the card accepted the SELECT; a refused one leaves the previous file id in
    // place.
    m_selectedFid[0] = fid[0];
    m_selectedFid[1] = fid[1];
    if (info != nullptr) {
        // The low byte of 61xx is the number of waiting bytes, with 00 standing for 256: 611C asks
        // for 28 bytes, 6100 for 256.
        const size_t asked = (sw & 0xFF) == 0 ? 256 : (sw & 0xFF);
        uint8_t fcp[256];
        if (!GetResponse(asked, fcp, 0))
            return 0;
        // The caller's data objects follow the 62 L template header.
        if (asked >= 2 && fcp[0] == 0x62) {
            // The template's own length is not taken on trust: with 28 bytes received, at most 26
            // can follow the two header bytes, whatever fcp[1] says.
            const size_t body = std::min<size_t>(fcp[1], asked - 2);
            GetFileInfo(info, fcp + 2, body);
        } else {
            GetFileInfo(info, fcp, asked);
        }
    }
    m_debug->LOG("Tarn5::SelectFile() - Exit");
    return 1;
}

void Tarn5::ClearUnanswered(uint8_t* answer, size_t asked, size_t answered)
{
    if (answer != nullptr && answered < asked)
        std::memset(answer + answered, 0, asked - answered);
}

int Tarn5::GetResponse(size_t length, uint8_t* answer, unsigned char logFlags)
{
    m_debug->LOG("Tarn5::GetResponse() - Enter");
    if (length == 0 || length > 256)
        return LogSendError("Tarn5::GetResponse");
    // A length of 256 becomes 0x00 in the cast, which is how a short APDU asks for 256 bytes.
    const uint8_t command[] = {0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(length)};
    size_t answerLength = length;
    if (SendApdu(command, sizeof command, answer, &answerLength, logFlags) != 0)
        return LogSendError("Tarn5::GetResponse");
    const uint16_t sw = m_pcsc->LastStatusWord();
    // 61xx is accepted beside 9000, as it means that these bytes arrived and more are waiting.
    if (sw != 0x9000 && (sw >> 8) != 0x61) {
        ClearUnanswered(answer, length, answerLength);
        return LogStatusError("Tarn5::GetResponse");
    }
    // The caller asks for what the card said was waiting.
    return WholeAnswer("Tarn5::GetResponse", answer, length, answerLength);
}

// Writes the data objects from output + 2 and fills in the 62 L header at the end, when the length
// is known. Returns the total length including the header. GetFileInfo reads the same tags back.
size_t Tarn5::BuildFcp(const FileInfoType& info, uint8_t* output)
{
    uint8_t* p = output + 2;
    auto put = [&p](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            *p++ = b;
    };
    put({0x83, 0x02, info.fid[0], info.fid[1]});
    put({0x88, 0x01, info.sfi});
    put({0x8A, 0x01, info.lcsi});
    const uint8_t sacLength = std::min<uint8_t>(info.sacLength, 8);
    put({0x8C, sacLength});
    std::memcpy(p, info.sac, sacLength);
    p += sacLength;
    // The descriptor byte picks one of three layouts: these three values carry the size in a
    // separate tag 80, descriptors with both 0x30 bits set carry the security environment file id
    // in 8D, and the rest pack their sizes into tag 82.
    if (info.fdb == 0x01 || info.fdb == 0x09 || info.fdb == 0x19) {
        put({0x82, 0x02, info.fdb, info.dcb, 0x80, 0x02, info.size[0], info.size[1]});
    } else if ((info.fdb & 0x30) == 0x30) {
        put({0x82, 0x02, info.fdb, info.dcb, 0x8D, 0x02, info.seFid[0], info.seFid[1]});
        // The caps on variable parts bound the output: the fullest form takes 20 bytes up to the
        // access rules, 8 for tags 82 and 8D, 66 for AB and 18 for 84, 112 in all. That stays
        // below 128, so one length byte is enough.
        const uint8_t expanded = std::min<uint8_t>(info.expandedSacLength, 64);
        if (expanded > 0) {
            put({0xAB, expanded});
            std::memcpy(p, info.expandedSac, expanded);
            p += expanded;
        }
        const uint8_t nameLength = std::min<uint8_t>(info.nameLength, 16);
        if (nameLength > 0) {
            put({0x84, nameLength});
            std::memcpy(p, info.name, nameLength);
            p += nameLength;
        }
    } else {
        // The two size bytes land at value positions 3 and 5, each behind a zero high byte, where
        // GetFileInfo picks them up again.
        put({0x82, 0x06, info.fdb, info.dcb, 0x00, info.size[0], 0x00, info.size[1]});
    }
    output[0] = 0x62;
    output[1] = static_cast<uint8_t>(p - output - 2);
    return static_cast<size_t>(p - output);
}

// Walks a flat list of one-byte tags and one-byte lengths. Fields whose tag does not occur keep
// their old content, so the caller should pass a structure in a known state.
void Tarn5::GetFileInfo(FileInfoType* info, const uint8_t* fcp, size_t length)
{
    size_t position = 0;
    while (position + 2 <= length) {
        const uint8_t tag = fcp[position];
        const size_t valueLength = fcp[position + 1];
        const uint8_t* value = fcp + position + 2;
        // A value that claims more bytes than remain ends the walk before it is read; the fields
        // found so far stay set.
        if (valueLength > length - position - 2)
            break;
        // Copies no more than the field holds and, where the field has a length member, stores the
        // cut length, so that length cannot exceed the field.
        auto copyCut = [&](uint8_t* field, size_t fieldSize, uint8_t* fieldLength) {
            const size_t n = std::min(valueLength, fieldSize);
            std::memcpy(field, value, n);
            if (fieldLength != nullptr)
                *fieldLength = static_cast<uint8_t>(n);
        };
        switch (tag) {
        case 0x80:
            copyCut(info->size, 2, nullptr);
            break;
        case 0x82:
            if (valueLength >= 1)
                info->fdb = value[0];
            if (valueLength >= 2)
                info->dcb = value[1];
            // Six bytes is the form BuildFcp writes in its last branch; the two-byte form carries
            // no size, which then comes from tag 80.
            if (valueLength == 6) {
                info->size[0] = value[3];
                info->size[1] = value[5];
            }
            break;
        case 0x83:
            copyCut(info->fid, 2, nullptr);
            break;
        case 0x84:
            copyCut(info->name, sizeof info->name, &info->nameLength);
            break;
        case 0x88:
            if (valueLength >= 1)
                info->sfi = value[0];
            break;
        case 0x8A:
            if (valueLength >= 1)
                info->lcsi = value[0];
            break;
        case 0x8C:
            copyCut(info->sac, sizeof info->sac, &info->sacLength);
            break;
        case 0x8D:
            copyCut(info->seFid, 2, nullptr);
            break;
        case 0xAB:
            copyCut(info->expandedSac, sizeof info->expandedSac, &info->expandedSacLength);
            break;
        default:
            break;
        }
        // Steps over the two header bytes and the value, for unknown tags too. An empty value
        // still advances by 2, so the loop ends.
        position += 2 + valueLength;
    }
}

int Tarn5::CreateFile(const FileInfoType& info)
{
    uint8_t command[5 + kMaxFcp] = {0x00, 0xE0, 0x00, 0x00};
    // The template is built in place behind the five header bytes, and its length goes into the
    // header afterwards.
    const size_t fcpLength = BuildFcp(info, command + 5);
    command[4] = static_cast<uint8_t>(fcpLength);
    m_debug->LOGArrayHex("CREATE FILE", command + 5, fcpLength);
    return SimpleCommand("Tarn5::CreateFile", command, 5 + fcpLength, nullptr, nullptr, 0);
}

int Tarn5::ActivateFile(const uint8_t* fid)
{
    const uint8_t command[] = {0x00, 0x44, 0x00, 0x00, 0x02, fid[0], fid[1]};
    return SimpleCommand("Tarn5::ActivateFile", command, sizeof command, nullptr, nullptr, 0);
}

int Tarn5::DeleteFile(const uint8_t* fid, size_t length)
{
    // Refused before sending: no fault is counted and LastStatusWord() still belongs to an earlier
    // command. The limit also keeps the copy inside the 16 data bytes of the buffer.
    if (length > 16)
        return 0;
    uint8_t command[5 + 16] = {0x00, 0xE4, 0x00, 0x00, static_cast<uint8_t>(length)};
    std::memcpy(command + 5, fid, length);
    return SimpleCommand("Tarn5::DeleteFile", command, 5 + length, nullptr, nullptr, 0);
}

int Tarn5::ReadBinary(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer)
{
    if (length == 0 || length > kBlock)
        return 0;
    const uint8_t command[] = {0x00, 0xB0, p1, p2, static_cast<uint8_t>(length)};
    // The log flag depends on the file selected at this moment, so SelectFile has to come before
    // the read for the content to be logged properly.
    return ReadCommand("Tarn5::ReadBinary", command, sizeof command, answer, length,
        PrivateObjectFileSelected() ? kSecretAnswerInLog : 0);
}

int Tarn5::WriteBinary(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data)
{
    if (length == 0 || length > kBlock)
        return 0;
    // Held in SecretBytes because the command contains the data to be written, which may be
    // private.
    SecretBytes command{Bytes{0x00, 0xD6, p1, p2, static_cast<uint8_t>(length)}};
    command.append(data, length);
    return SimpleCommand("Tarn5::WriteBinary", command.data(), command.size(), nullptr, nullptr,
        PrivateObjectFileSelected() ? kSecretCommand : 0);
}

// The offset forms split a transfer into 255-byte blocks addressed by P1P2.
int Tarn5::ReadBinary(uint16_t offset, size_t length, uint8_t* answer)
{
    // From offset 0, 600 bytes go as blocks of 255, 255 and 90 at P1P2 0000, 00FF and 01FE. A
    // length of 0 sends nothing and returns 1.
    for (size_t done = 0; done < length; done += kBlock) {
        const size_t block = std::min(kBlock, length - done);
        const size_t at = offset + done;
        if (!ReadBinary(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, answer + done))
            return 0;
    }
    return 1;
}

int Tarn5::WriteBinary(uint16_t offset, size_t length, const uint8_t* data)
{
    for (size_t done = 0; done < length; done += kBlock) {
        const size_t block = std::min(kBlock, length - done);
        const size_t at = offset + done;
        // Stops at the first failing block; the blocks before it are already on the card and are
        // not undone.
        if (!WriteBinary(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, data + done))
            return 0;
    }
    return 1;
}

// Returns 1 when read, 0 on failure and -1 when the record does not exist. As -1 is also true in a
// condition, callers have to compare the value.
int Tarn5::ReadRecord(uint8_t record, size_t length, uint8_t* answer)
{
    if (length == 0 || length > kBlock)
        return 0;
    m_debug->LOG("Tarn5::ReadRecord() - Enter");
    // P2 = 04 makes P1 an absolute record number.
    const uint8_t command[] = {0x00, 0xB2, record, 0x04, static_cast<uint8_t>(length)};
    size_t answerLength = length;
    if (SendApdu(command, sizeof command, answer, &answerLength, 0) != 0)
        return LogSendError("Tarn5::ReadRecord");
    const uint16_t sw = m_pcsc->LastStatusWord();
    if (sw == 0x6A83) {
        ClearUnanswered(answer, length, answerLength);
        m_debug->LOG("Tarn5::ReadRecord() - Record Not Found!");
        return -1;
    }
    if (sw != 0x9000) {
        ClearUnanswered(answer, length, answerLength);
        return LogStatusError("Tarn5::ReadRecord");
    }
    return WholeAnswer("Tarn5::ReadRecord", answer, length, answerLength);
}

int Tarn5::WriteRecord(uint8_t record, size_t length, const uint8_t* data, unsigned char logFlags)
{
    if (length == 0 || length > kBlock)
        return 0;
    m_debug->LOG("Tarn5::WriteRecord() - Enter");
    SecretBytes command{Bytes{0x00, 0xDC, record, 0x04, static_cast<uint8_t>(length)}};
    command.append(data, length);
    const int sent = SendApdu(command.data(), command.size(), nullptr, nullptr, logFlags);
    if (sent != 0)
        return LogSendError("Tarn5::WriteRecord");
    const uint16_t sw = m_pcsc->LastStatusWord();
    // Kept apart from other refusals and logged without an error, so that a caller can tell a
    // missing record from a failed write.
    if (sw == 0x6A83) {
        m_debug->LOG("Tarn5::WriteRecord() - Record Not Found!");
        return -1;
    }
    if (sw != 0x9000)
        return LogStatusError("Tarn5::WriteRecord");
    return 1;
}

// Maps the answer to a PIN command: 9000 gives 1, 63C3 gives -3 for three tries left, and 63C0 or
// 6983 gives -100. A blocked PIN needs its own number because minus zero tries would be 0, the
// value for every other failure.
int Tarn5::PinResult(uint16_t sw)
{
    if (sw == 0x9000)
        return 1;
    if (sw == 0x63C0 || sw == 0x6983)
        return -100;
    if (sw > 0x63C0 && sw <= 0x63CF)
        return -static_cast<int>(sw & 0x0F);
    return 0;
}

int Tarn5::SendPinCommand(const uint8_t* command, size_t length)
{
    const int sent = SendApdu(command, length, nullptr, nullptr, kSecretCommand);
    if (sent != 0)
        return 0;
    // The card keeps a security-environment template after a PIN command; the clearing SELECT
    // drops it. Its own answer does not count.
    const uint16_t sw = m_pcsc->LastStatusWord();
    SelectFileError();
    // The clearing SELECT has overwritten the status word; putting it back lets LastStatusWord()
    // describe the PIN command to the caller.
    m_pcsc->SetLastStatusWord(sw);
    return PinResult(sw);
}

int Tarn5::VerifyPin(uint8_t reference, const uint8_t* pin, size_t length)
{
    m_debug->LOG("Tarn5::VerifyPin() - Enter");
    // A PIN longer than 16 bytes goes as one byte, so the card counts a wrong try.
    const bool tooLong = length > 16;
    SecretBytes command{Bytes{0x00, 0x20, 0x00, reference, static_cast<uint8_t>(tooLong ? 1 : length)}};
    if (tooLong)
        command.append(Bytes{0x20});
    else
        command.append(pin, length);
    const int result = SendPinCommand(command.data(), command.size());
    m_debug->LOG("Tarn5::VerifyPin() - Exit");
    return result;
}

int Tarn5::VerifyPin(uint8_t reference, CPinCache* cache, size_t length)
{
    // The length may be shorter than the cached value but not longer, which keeps the read inside
    // the revealed copy.
    if (cache == nullptr || length > cache->GetLength())
        return 0;
    const SecretBytes pin = cache->Reveal();
    return VerifyPin(reference, pin.data(), length);
}

int Tarn5::ChangeCode(
    uint8_t reference, const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength)
{
    m_debug->LOG("Tarn5::ChangeCode() - Enter");
    // Written as a subtraction so that the sum cannot wrap: once oldLength is at most 255, 255 -
    // oldLength is valid. Lengths 16 and 239 just fit, 16 and 240 are refused.
    if (oldLength > kMaxPin || newLength > kMaxPin - oldLength)
        return 0;
    SecretBytes command{Bytes{0x00, 0x24, 0x00, reference, static_cast<uint8_t>(oldLength + newLength)}};
    // Old and new PIN follow each other with no separator; the length byte covers both together.
    command.append(oldPin, oldLength);
    command.append(newPin, newLength);
    const int result = SendPinCommand(command.data(), command.size());
    m_debug->LOG("Tarn5::ChangeCode() - Exit");
    return result;
}

int Tarn5::MutualAuthentication(uint8_t reference, const uint8_t* first, const uint8_t* second, size_t blockLength)
{
    m_debug->LOG("Tarn5::MutualAuthentication() - Enter");
    // Both blocks share one length and travel in one command, so each can have at most 127 bytes.
    if (blockLength * 2 > kBlock)
        return 0;
    SecretBytes command{Bytes{0x00, 0x82, 0x00, reference, static_cast<uint8_t>(blockLength * 2)}};
    command.append(first, blockLength);
    command.append(second, blockLength);
    const int sent = SendApdu(command.data(), command.size(), nullptr, nullptr, kSecretCommand);
    if (sent != 0)
        return LogSendError("Tarn5::MutualAuthentication");
    const uint16_t sw = m_pcsc->LastStatusWord();
    // Success is 61xx: the card's own part of the exchange is waiting and has to be fetched with
    // GetResponse.
    if ((sw >> 8) == 0x61)
        return 1;
    // A wrong proof that spends the key's last try (63C0) blocks it, as for a PIN.
    if (sw == 0x6983 || sw == 0x63C0)
        return -100;
    if (sw > 0x63C0 && sw <= 0x63CF)
        return -static_cast<int>(sw & 0x0F);
    return LogStatusError("Tarn5::MutualAuthentication");
}

int Tarn5::GetChallenge(size_t length, uint8_t* answer)
{
    if (length == 0 || length > 128)
        return 0;
    const uint8_t command[] = {0x00, 0x84, 0x00, 0x00, static_cast<uint8_t>(length)};
    return ReadCommand("Tarn5::GetChallenge", command, sizeof command, answer, length, 0);
}

// The template is tag, length, value: tmpl[0] becomes P2, tmpl[1] the length byte, and the data
// starts at tmpl + 2. The buffer has room for 255 data bytes, the most that tmpl[1] can state.
int Tarn5::SetSecurityEnvironment(const uint8_t* tmpl)
{
    const size_t dataLength = tmpl[1];
    uint8_t command[5 + kBlock] = {0x00, 0x22, 0x01, tmpl[0], tmpl[1]};
    std::memcpy(command + 5, tmpl + 2, dataLength);
    m_chainOpen = false; // a new environment starts a new operation
    return SimpleCommand("Tarn5::SetSecurityEnvironment", command, 5 + dataLength, nullptr, nullptr, 0);
}

// Sends one block of an operation and tracks whether a chain is open. It returns 1 for any
// answered command without judging the status word. Encrypt and Decrypt pass that on, so their
// callers must check LastStatusWord() themselves; the signature and hash methods check it here.
int Tarn5::SecurityOperation(const char* name, const uint8_t* tmpl, uint8_t cla, uint8_t p1, uint8_t p2,
    const uint8_t* data, size_t length, unsigned char logFlags, size_t* answerLength)
{
    m_debug->LOG(Text(name, "() - Enter").c_str());
    if (length == 0 || length > kBlock)
        return LogSendError(name);
    SecretBytes command{Bytes{cla, 0x2A, p1, p2, static_cast<uint8_t>(length)}};
    command.append(data, length);
    // True when an earlier block of the same chain went out, which decides below whether a repair
    // can be made good by resending this block alone.
    const bool chainGoesOn = m_chainOpen;
    int sent = SendApdu(command.data(), command.size(), nullptr, nullptr, logFlags);
    if (sent == 1 && chainGoesOn) {
        // The repair cost the card the blocks of this chain sent before: the caller starts over.
        m_chainOpen = false;
        m_chainBroken = true;
        m_debug->LOG(Text(name, "() - Chain Lost").c_str());
        return 0;
    }
    if (sent == 1) {
        // The repair cost the card its security environment: set the template again, then resend.
        sent = SetSecurityEnvironment(tmpl) ? SendApdu(command.data(), command.size(), nullptr, nullptr, logFlags)
                                            : Pcsc::kTransmitFailed;
    }
    // Also reached when the second send needed a repair again and returned 1: the environment is
    // set anew once, not in a loop.
    if (sent != 0) {
        m_chainOpen = false;
        return LogSendError(name);
    }
    // Class bit 0x10 announces further blocks, so the last block, sent without it, closes the
    // chain.
    m_chainOpen = (cla & 0x10) != 0;
    const uint16_t sw = m_pcsc->LastStatusWord();
    if (answerLength != nullptr) {
        // 6180 reports 128 waiting bytes and 6100 reports 256; with any other status word nothing
        // is waiting.
        if ((sw >> 8) == 0x61)
            *answerLength = (sw & 0xFF) == 0 ? 256 : (sw & 0xFF);
        else
            *answerLength = 0;
    }
    return 1;
}

int Tarn5::Encrypt(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining)
{
    return SecurityOperation("Tarn5::Encrypt", tmpl, chaining ? 0x10 : 0x00, 0x84, 0x80, data, length,
        kSecretCommand | kSecretAnswer, answerLength);
}

int Tarn5::Decrypt(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining)
{
    return SecurityOperation(
        "Tarn5::Decrypt", tmpl, chaining ? 0x10 : 0x00, 0x80, 0x84, data, length, kSecretAnswer, answerLength);
}

int Tarn5::ComputeDigitalSignature(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength)
{
    // A local count, so the caller's answerLength changes only when the signature is ready.
    size_t waiting = 0;
    if (!SecurityOperation(
            "Tarn5::ComputeDigitalSignature", tmpl, 0x00, 0x9E, 0x9A, data, length, kSecretAnswer, &waiting))
        return 0;
    if ((m_pcsc->LastStatusWord() >> 8) != 0x61)
        return LogStatusError("Tarn5::ComputeDigitalSignature");
    *answerLength = waiting;
    return 1;
}

int Tarn5::VerifyDigitalSignature(const uint8_t* tmpl, const uint8_t* data, size_t length, int chaining)
{
    // A verification returns no data, but kSecretAnswer also makes ResendApdu return 1 after a
    // repair, and that is what gets the security environment set again before the block is resent.
    if (!SecurityOperation("Tarn5::VerifyDigitalSignature", tmpl, chaining ? 0x10 : 0x00, 0x00, 0xA8, data, length,
            kSecretAnswer, nullptr))
        return 0;
    if (m_pcsc->LastStatusWord() != 0x9000)
        return LogStatusError("Tarn5::VerifyDigitalSignature");
    return 1;
}

int Tarn5::ComputeHash(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining)
{
    size_t waiting = 0;
    if (!SecurityOperation(
            "Tarn5::ComputeHash", tmpl, chaining ? 0x10 : 0x00, 0x90, 0x80, data, length, kSecretAnswer, &waiting))
        return 0;
    const uint16_t sw = m_pcsc->LastStatusWord();
    if (sw != 0x9000 && (sw >> 8) != 0x61)
        return LogStatusError("Tarn5::ComputeHash");
    // A block answered with 9000 has no hash waiting and reports 0; 6120 reports the 32 bytes to
    // fetch with GetResponse.
    if (answerLength != nullptr)
        *answerLength = sw == 0x9000 ? 0 : (sw & 0xFF);
    return 1;
}

int Tarn5::GetKey(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer)
{
    if (length == 0 || length > kBlock)
        return 0;
    const uint8_t command[] = {0x80, 0xCA, p1, p2, static_cast<uint8_t>(length)};
    return ReadCommand("Tarn5::GetKey", command, sizeof command, answer, length, kSecretCommand);
}

int Tarn5::GetKey(uint16_t offset, size_t length, uint8_t* answer)
{
    for (size_t done = 0; done < length; done += kBlock) {
        const size_t block = std::min(kBlock, length - done);
        const size_t at = offset + done;
        // Blocks are addressed as in the offset form of ReadBinary. On failure the blocks already
        // read remain in the caller's buffer.
        if (!GetKey(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, answer + done))
            return 0;
    }
    return 1;
}

int Tarn5::PutKey(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data, int chaining)
{
    m_debug->LOG("Tarn5::PutKey() - Enter");
    if (length == 0 || length > kBlock)
        return 0;
    // Set again for each block, so after a transfer in several blocks it reflects the last one
    // sent.
    m_pairwiseCheck = 1;
    SecretBytes command{
        Bytes{static_cast<uint8_t>(chaining ? 0x90 : 0x80), 0xDA, p1, p2, static_cast<uint8_t>(length)}};
    command.append(data, length);
    const int sent = SendApdu(command.data(), command.size(), nullptr, nullptr, kSecretCommand);
    if (sent != 0)
        return LogSendError("Tarn5::PutKey");
    const uint16_t sw = m_pcsc->LastStatusWord();
    // The result is still 1, so a caller that cares about the consistency of the key has to look
    // at the pair-wise flag as well.
    if (sw == 0x6301) {
        // Written, but the card's pair-wise consistency check of the key failed.
        m_pairwiseCheck = 0;
        return 1;
    }
    if (sw != 0x9000)
        return LogStatusError("Tarn5::PutKey");
    return 1;
}

int Tarn5::PutKey(uint16_t offset, size_t length, const uint8_t* data, int chaining)
{
    for (size_t done = 0; done < length; done += kBlock) {
        const size_t block = std::min(kBlock, length - done);
        const size_t at = offset + done;
        if (!PutKey(static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), block, data + done, chaining))
            return 0;
    }
    return 1;
}

int Tarn5::GenerateRsaKeyPair(unsigned long modulusBits, const uint8_t* exponent)
{
    // The size code is the modulus length in units of 16 bytes: 2048 bits give 16. The initialiser
    // leaves the remaining bytes zero.
    uint8_t command[5 + 18] = {0x00, 0x46, 0x00, 0x00, 0x12, static_cast<uint8_t>(modulusBits / 128), 0x06};
    // The exponent field is 16 bytes wide and starts at offset 7. The 8 given bytes fill its
    // second half, offsets 15 to 22, behind eight zeros.
    std::memcpy(command + 5 + 2 + 8, exponent, 8);
    return SimpleCommand("Tarn5::GenerateRsaKeyPair", command, sizeof command, nullptr, nullptr, 0);
}

int Tarn5::GetCardOSVersion(uint8_t* output)
{
    static const uint8_t command[] = {0x80, 0x14, 0x06, 0x00, 0x08};
    return ReadCommand("Tarn5::GetCardOSVersion", command, sizeof command, output, 8, 0);
}

int Tarn5::SetOperationMode(uint8_t mode)
{
    const uint8_t command[] = {0x00, 0xD6, 0xC1, 0x91, 0x01, mode};
    return SimpleCommand("Tarn5::SetOperationMode", command, sizeof command, nullptr, nullptr, 0);
}

uint8_t Tarn5::GetOperationMode()
{
    // Reads the byte that SetOperationMode writes, at the same P1P2 of C1 91.
    static const uint8_t command[] = {0x00, 0xB0, 0xC1, 0x91, 0x01};
    uint8_t mode = 0;
    size_t answerLength = 1;
    if (SendApdu(command, sizeof command, &mode, &answerLength, 0) != 0) {
        LogSendError("Tarn5::GetOperationMode");
        // 255 stands for failure here, since 0 can be a mode.
        return 255;
    }
    // Any 90xx carries the mode byte as its data.
    if ((m_pcsc->LastStatusWord() >> 8) != 0x90 || answerLength != 1) {
        LogStatusError("Tarn5::GetOperationMode");
        return 255;
    }
    return mode;
}

int Tarn5::EnableClearCardCommand(uint8_t enable)
{
    // The stored byte is inverted: 0x00 enables the command and 0xFF disables it.
    const uint8_t command[] = {0x00, 0xD6, 0xC1, 0x92, 0x01, static_cast<uint8_t>(enable ? 0x00 : 0xFF)};
    return SimpleCommand("Tarn5::EnableClearCardCommand", command, sizeof command, nullptr, nullptr, 0);
}

int Tarn5::ClearCard()
{
    m_debug->LOG("Tarn5::ClearCard() - Enter");
    static const uint8_t clear[] = {0x80, 0x30, 0x00, 0x00, 0x00};
    if (SendApdu(clear, sizeof clear, nullptr, nullptr, 0) != 0)
        return LogSendError("Tarn5::ClearCard");
    uint16_t sw = m_pcsc->LastStatusWord();
    // 6E00 means that the card does not support the class and instruction set of the first
    // command, so the other form is tried and its status word is judged instead.
    if (sw == 0x6E00) {
        static const uint8_t alternative[] = {0x80, 0xCA, 0xFF, 0x00, 0x00};
        if (SendApdu(alternative, sizeof alternative, nullptr, nullptr, 0) != 0)
            return LogSendError("Tarn5::ClearCard");
        sw = m_pcsc->LastStatusWord();
    }
    if (sw == 0x6982 || sw == 0x6D00 || sw == 0x6F00) {
        LogStatusError("Tarn5::ClearCard");
        // -1 says that the card answered and refused, while 0 says that no answer came.
        return -1;
    }
    m_debug->LOG("Tarn5::ClearCard() - Exit");
    return 1;
}

// Sends a SELECT whose answer is ignored. It bypasses SendApdu so that its expected failure cannot
// start a repair, and it overwrites the last status word, which SendPinCommand saves for that
// reason.
void Tarn5::SelectFileError()
{
    static const uint8_t command[] = {0x00, 0xA4, 0x00, 0x00, 0x08, 0x41, 0x02, 0x41, 0x02, 0x41, 0x02, 0x41, 0x02};
    m_pcsc->Transmit(command, sizeof command, nullptr, nullptr, m_slot, m_hCard, 0);
}

uint16_t Tarn5::LastStatusWord() const
{
    return m_pcsc->LastStatusWord();
}

int Tarn5::GenerateDiversifiedKey(const uint8_t* value, uint8_t* output)
{
    uint8_t serial[8];
    size_t serialLength = sizeof serial;
    // The serial is an input of the derivation, so without it no key is produced.
    if (!GetSerialNumber(serial, &serialLength))
        return 0;
    return Tarn5Helper::GenerateDiversifiedKey(serial, serialLength, value, output);
}

int Tarn5::ResetCard()
{
    return m_pcsc->ResetCard(m_slot->slotID, m_hCard);
}

void Tarn5::Log(const char* text) const
{
    m_debug->LOG(text);
}

void Tarn5::LogHex(const char* text, const uint8_t* bytes, size_t length) const
{
    m_debug->LOGArrayHex(text, bytes, length);
}

int Tarn5::RunAPDU(const uint8_t* command, size_t length)
{
    // No answer buffer and no secrecy flag are passed, so this suits commands whose content may be
    // logged and whose status word says enough.
    return SimpleCommand("Tarn5::RunAPDU", command, length, nullptr, nullptr, 0);
}

// Secure messaging belongs to the LYX classes; the base refuses.
int Tarn5::SM_VerifyPin(uint8_t, const uint8_t*, size_t)
{
    // No command is sent, so the refusal looks like an ordinary failure while LastStatusWord()
    // still belongs to an earlier command.
    return 0;
}
int Tarn5::SM_ChangeCode(uint8_t, const uint8_t*, size_t, const uint8_t*, size_t)
{
    return 0;
}
int Tarn5::SM_WriteRecord(uint8_t, size_t, const uint8_t*, unsigned char)
{
    return 0;
}
int Tarn5::SM_PutKey(uint8_t, uint8_t, size_t, const uint8_t*, int)
{
    return 0;
}
// The offset forms refuse even a length of 0, for which PutKey and GetKey return 1.
int Tarn5::SM_PutKey(uint16_t, size_t, const uint8_t*, int)
{
    return 0;
}
int Tarn5::SM_GetKey(uint8_t, uint8_t, size_t, uint8_t*)
{
    return 0;
}
int Tarn5::SM_GetKey(uint16_t, size_t, uint8_t*)
{
    return 0;
}
