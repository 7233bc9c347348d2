/*
 * Plays a smart card in memory, from raw command bytes to answer bytes. A command enters through
 * transmit, which applies waiting control lines, counts, traces and may pull the card; Execute
 * then answers injected faults and parses, and Dispatch picks the handler. Secured unwraps a
 * protected command, sends it through Dispatch again and wraps the answer. The handlers act on the
 * file tree in m_image through the current DF and EF, and Allowed judges access from the verified
 * PINs, the authenticated keys and the secure messaging key in force. Order matters: a 16-byte
 * challenge must precede each secured command and each mutual authentication, and answers parked
 * in m_pending must be fetched by GET RESPONSE before another command drops them.
 */
#include "Tarn5Card.h"

#include "CardCrypto.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace {

Bytes Sw(uint16_t sw)
{
    return {uint8_t(sw >> 8), uint8_t(sw)};
}

// The status goes last, after the data, and callers rely on that: Secured and the trace of GET KEY
// cut the final two bytes off an answer to get the status.
Bytes DataSw(Bytes data, uint16_t sw)
{
    data.push_back(uint8_t(sw >> 8));
    data.push_back(uint8_t(sw));
    return data;
}

// READ BINARY and GET KEY: Le bytes (0 meaning 256) from the offset in P1-P2.
Bytes ReadRange(const Bytes& data, uint8_t p1, uint8_t p2, size_t le)
{
    // P1 is the high byte, so P1-P2 of 01 20 gives offset 288.
    const size_t offset = size_t(p1 << 8 | p2);
    const size_t wanted = le == 0 ? 256 : le;
    // The whole range must lie inside the data; nothing is shortened. Le 0 asks for 256 bytes, so
    // on a 100-byte file it gives 6B00, not the 100 bytes.
    if (offset + wanted > data.size())
        return Sw(0x6B00);
    return DataSw(Bytes(data.begin() + long(offset), data.begin() + long(offset + wanted)), 0x9000);
}

// Condition bytes of the compact security attributes (after the 7F access-mode byte).
// EF: delete, terminate, activate, deactivate, write, update, read.
// DF: delete self, terminate, activate, deactivate, create DF, create EF, delete child.
constexpr int kDelete = 1;
// These values index CardFile::sac directly. Index 0 is the access-mode byte, so the conditions
// start at 1 and an index of 7 needs the eight bytes that Allowed tests for.
constexpr int kActivate = 3;
constexpr int kCreateDf = 5;
constexpr int kCreateEf = 6;
// Shares index 6 with kCreateEf: the same byte means update for an EF and create EF for a DF, so
// the caller must pick the constant that suits the kind of file.
constexpr int kUpdate = 6;
constexpr int kRead = 7;

constexpr uint8_t kSoPinReference = 0x01;

// Commands whose body carries a PIN, a key or a proof. transmit asks this to mask that body in the
// trace; it has no effect on how the command runs.
bool IsSecretCommand(uint8_t ins)
{
    return ins == 0x20 || ins == 0x24 || ins == 0xDA || ins == 0x82;
}

// A command that writes to the card's files or keys (plain or under secure messaging): UPDATE
// BINARY and RECORD, CREATE, DELETE and ACTIVATE FILE, PUT KEY, GENERATE KEY PAIR, CHANGE REFERENCE
// DATA, RESET RETRY COUNTER and the vendor clear-card commands.
bool IsWriteCommand(const std::vector<uint8_t>& apdu)
{
    // The class and instruction stay readable under secure messaging, so the switch below counts a
    // protected UPDATE BINARY (0C D6) without deciphering it. What counts is that the command was
    // received, even if it is later refused or answered by a fault.
    if (apdu.size() < 4)
        return false;
    const uint8_t cla = apdu[0], ins = apdu[1];
    // 80 CA is GET KEY, a read, unless P1 is FF, when Dispatch takes it as a clear-card command.
    if (cla == 0x80 && (ins == 0x30 || (ins == 0xCA && apdu[2] == 0xFF)))
        return true;
    switch (ins) {
    case 0xD6:
    case 0xDC:
    case 0xE0:
    case 0xE4:
    case 0x44:
    case 0xDA:
    case 0x46:
    case 0x24:
    case 0x2C:
        return true;
    default:
        return false;
    }
}

uint8_t HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    // Other characters count as 0, so callers check the length of their text but get no error for
    // a bad digit.
    return 0;
}

} // namespace

Tarn5Card::Tarn5Card(CardImage image, Tarn5Settings settings)
    : m_image(std::move(image))
    , m_settings(std::move(settings))
{
    if (!m_settings.tracePath.empty())
        m_trace = std::fopen(m_settings.tracePath.c_str(), "a");
    // Must come after m_image is filled, because it takes the current DF from the image's MF.
    ResetVolatileState();
}

Tarn5Card::~Tarn5Card()
{
    if (m_trace != nullptr)
        std::fclose(m_trace);
}

// A configured ATR replaces the built-in one. In the built-in one the low nibble of 8C announces
// the 12 historical bytes, and the last byte is the XOR of those from 8C to 49, so changing a byte
// means computing 78 anew.
std::vector<uint8_t> Tarn5Card::atr()
{
    if (!m_settings.atr.empty())
        return m_settings.atr;
    // Historical bytes "KYV VQD" 00 00 "PKI", T=1, with its check byte.
    return {0x3B, 0x8C, 0x80, 0x01, 0x4B, 0x59, 0x56, 0x20, 0x56, 0x51, 0x44, 0x00, 0x00, 0x50, 0x4B, 0x49, 0x78};
}

// Forgets the session but keeps the image, the queued faults and the other test orders. It must
// run whenever the MF is replaced or dropped, since m_currentDf and m_currentEf are plain pointers
// into that tree; without an MF both become null.
void Tarn5Card::ResetVolatileState()
{
    m_currentDf = m_image.mf.get();
    m_currentEf = nullptr;
    m_verified.clear();
    m_authenticated.clear();
    m_smKeyRef = 0;
    m_pending.clear();
    m_challenge.clear();
    m_mseTemplates.clear();
    m_chained.clear();
    m_cipherIv.clear();
}

// Writes one line per message. Bytes from index shown onwards appear as XX, so a masked message
// still shows its length. Each line is flushed, so the trace is complete up to the last message
// even if the process dies.
void Tarn5Card::Trace(char direction, const Bytes& bytes, size_t shown)
{
    if (m_trace == nullptr)
        return;
    const auto now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    std::fprintf(m_trace, "%lld %c: ", static_cast<long long>(now), direction);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i < shown)
            std::fprintf(m_trace, "%02X", bytes[i]);
        else
            std::fputs("XX", m_trace);
    }
    std::fputc('\n', m_trace);
    std::fflush(m_trace);
}

void Tarn5Card::ApplyControlFile()
{
    if (m_settings.controlPath.empty())
        return;
    std::ifstream in(m_settings.controlPath);
    if (!in)
        return;
    std::string line;
    while (std::getline(in, line))
        ApplyControl(line);
    // The file is removed once read, so its lines take effect once and not again before the next
    // command. A file that is absent is the normal case and changes nothing.
    in.close();
    ::unlink(m_settings.controlPath.c_str());
}

// Control lines: "fault CCIIP1P2 SW [N]" (X = any nibble) answers the next matching command (or
// the one after N matching ones) once with SW, without executing it; "remove-at N [II]" leaves the reader instead of
// answering the N-th next command (the N-th of instruction II when given); "remove-after II" answers the next command
// of instruction II and leaves instead of answering the one after it (a card pulled right after that command); "flag
// I V" sets byte I of the object flags record; "version SW" changes the probe answer; "sm-bad-mac" spoils the MAC of
// the next secured answer; "dump PATH" writes the file system to PATH; "sm-inner SW" answers the next secured command
// with that inner status without executing it; "ma-bad-answer" spoils the card's proof in the answer of the next
// successful MUTUAL AUTHENTICATE; "serial HEX16" changes the card's serial (in GET DATA and the flags record);
// "rsa-short-modulus N" makes the next N RSA key generations give a modulus one bit short (top bit clear), as a card
// now and then does; "counts PATH" writes the number of commands and of writing commands the card received to PATH;
// "clear-faults" drops the faults not yet answered.
void Tarn5Card::ApplyControl(const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "fault") {
        std::string pattern;
        std::string sw;
        int skip = 0;
        words >> pattern >> sw;
        // A missing or negative N means no matching command is let through first.
        if (!(words >> skip) || skip < 0)
            skip = 0;
        if (pattern.size() != 8 || sw.size() != 4)
            return;
        Fault fault{};
        fault.skip = skip;
        for (int i = 0; i < 4; ++i) {
            for (int n = 0; n < 2; ++n) {
                const char c = pattern[size_t(i * 2 + n)];
                const int shift = n == 0 ? 4 : 0;
                // An X nibble leaves both pattern and mask at 0, so it fits any value. "00B0XXXX"
                // gives pattern 00 B0 00 00 and mask FF FF 00 00, which matches a plain READ
                // BINARY at any offset.
                if (c != 'X' && c != 'x') {
                    fault.pattern[i] |= uint8_t(HexNibble(c) << shift);
                    fault.mask[i] |= uint8_t(0x0F << shift);
                }
            }
        }
        fault.sw = uint16_t(std::stoul(sw, nullptr, 16));
        m_faults.push_back(fault);
    } else if (verb == "remove-at") {
        words >> m_removeCountdown;
        std::string ins;
        // -1 stands for any instruction; transmit then counts down on each command.
        m_removeAtIns = words >> ins ? int(std::stoul(ins, nullptr, 16)) : -1;
    } else if (verb == "remove-after") {
        std::string ins;
        words >> ins;
        m_removeAfterIns = int(std::stoul(ins, nullptr, 16));
    } else if (verb == "flag") {
        size_t index = 0;
        unsigned value = 0;
        // The index is read as decimal and the value as hexadecimal: "flag 10 10" sets byte 10 to
        // 0x10.
        words >> index >> std::hex >> value;
        CardFile* df = m_image.mf ? m_image.mf->Child(0x4100) : nullptr;
        CardFile* flags = df ? df->Child(0x4129) : nullptr;
        if (flags != nullptr && !flags->records.empty() && index < flags->records[0].size())
            flags->records[0][index] = uint8_t(value);
    } else if (verb == "serial") {
        // Becomes another card without leaving the reader, as a swap the service missed would.
        std::string hex;
        words >> hex;
        // The new serial must have as many bytes as the old one, since Vendor reads up to 8 bytes
        // from it and the flags record has a fixed place for it.
        if (hex.size() != 2 * m_image.serial.size())
            return;
        for (size_t i = 0; i < m_image.serial.size(); ++i)
            m_image.serial[i] = uint8_t(HexNibble(hex[2 * i]) << 4 | HexNibble(hex[2 * i + 1]));
        CardFile* df = m_image.mf ? m_image.mf->Child(0x4100) : nullptr;
        CardFile* flags = df ? df->Child(0x4129) : nullptr;
        // The copy in the flags record starts at byte 13. It is changed along with the image's
        // serial so that both sources name the same card; a record too short to hold it is left
        // alone.
        if (flags != nullptr && !flags->records.empty() && flags->records[0].size() >= 13 + m_image.serial.size())
            std::copy(m_image.serial.begin(), m_image.serial.end(), flags->records[0].begin() + 13);
    } else if (verb == "clear-faults") {
        m_faults.clear();
    } else if (verb == "counts") {
        // The commands and the writing commands received so far (the one that applies this line not
        // yet counted), for tests that show a call wrote nothing.
        std::string path;
        words >> path;
        std::ofstream(path) << "commands " << m_commands << "\nwrites " << m_writes << "\n";
    } else if (verb == "dump") {
        std::string path;
        words >> path;
        Dump(path);
    } else if (verb == "ma-bad-answer") {
        m_corruptNextAuthAnswer = true;
    } else if (verb == "sm-bad-mac") {
        m_corruptNextMac = true;
    } else if (verb == "sm-inner") {
        std::string sw;
        words >> sw;
        m_nextInnerStatus = uint16_t(std::stoul(sw, nullptr, 16));
    } else if (verb == "rsa-short-modulus") {
        words >> m_shortModuli;
    } else if (verb == "version") {
        std::string sw;
        words >> sw;
        m_settings.version = uint16_t(std::stoul(sw, nullptr, 16));
    }
}

// The control file is applied before anything else, so an order written just ahead of a command
// already affects that command. The returned bytes end in the status word; an empty answer means
// that the card has left the reader.
std::vector<uint8_t> Tarn5Card::transmit(const std::vector<uint8_t>& apdu)
{
    ApplyControlFile();
    ++m_commands;
    if (IsWriteCommand(apdu))
        ++m_writes;
    const bool counted = m_removeAtIns < 0 || (apdu.size() >= 2 && apdu[1] == m_removeAtIns);
    // "remove-at 1" pulls the card on the next counted command, "remove-at 3" lets two through
    // first. The && order keeps commands of another instruction from using up the count.
    if (m_removeCountdown > 0 && counted && --m_removeCountdown == 0) {
        m_removeCountdown = -1;
        m_removeNow = true;
        Trace('C', apdu, apdu.size() >= 4 && IsSecretCommand(apdu[1]) ? 5 : apdu.size());
        Trace('-', {}, 0);
        if (onRemove)
            onRemove();
        return {};
    }
    // Secured commands are masked like the secret ones. Five bytes stay visible, the header and
    // the length byte, which is enough to follow the exchange.
    const bool secret = apdu.size() >= 4 && (IsSecretCommand(apdu[1]) || (apdu[0] & 0x0C) == 0x0C);
    Trace('C', apdu, secret ? 5 : apdu.size());
    Bytes answer = Execute(apdu);
    // The matching command has already run here, so a countdown of 1 with any instruction removes
    // the card at the following command, whatever it is.
    if (m_removeAfterIns >= 0 && apdu.size() >= 2 && apdu[1] == m_removeAfterIns) {
        m_removeAfterIns = -1;
        m_removeCountdown = 1;
        m_removeAtIns = -1;
    }
    const bool secretAnswer = apdu.size() >= 4 && apdu[0] == 0x80 && apdu[1] == 0xCA;
    Trace('R', answer, secretAnswer ? 0 : answer.size());
    // For GET KEY the R line hides every byte, so the status is traced apart as an r line. The
    // answers of this command have at least two bytes, which the iterator arithmetic needs.
    if (secretAnswer)
        Trace('r', Bytes(answer.end() - 2, answer.end()), 2);
    return answer;
}

// Faults are looked at before parsing, so even a command with a wrong length can trigger one. A
// faulted command never reaches Dispatch: files, retry counters and the challenge stay as they
// were, and only pending answer data is dropped.
Bytes Tarn5Card::Execute(const Bytes& raw)
{
    if (raw.size() < 4)
        return Sw(0x6700);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        bool match = true;
        for (int i = 0; i < 4; ++i)
            match = match && (raw[size_t(i)] & it->mask[i]) == it->pattern[i];
        // A fault that still has matches to skip uses one up and lets the search go on, so a later
        // fault in the list can answer this same command.
        if (match && it->skip > 0) {
            --it->skip;
            continue;
        }
        if (match) {
            const uint16_t sw = it->sw;
            m_faults.erase(it);
            m_pending.clear();
            // This one status goes out with the operation-mode byte in front, as a successful read
            // of C191 would carry it; other faults answer with a bare status.
            if (sw == 0x9001 && raw[1] == 0xB0 && raw[2] == 0xC1 && raw[3] == 0x91)
                return DataSw({m_image.operationMode}, sw);
            return Sw(sw);
        }
    }
    // Five bytes are a header and Le; longer commands carry Lc, data and perhaps one more byte for
    // Le. With Lc 02, sizes 7 and 8 are accepted and others get 6700. A 5-byte command keeps Le 00
    // as 0 while the longer form turns it into 256, so handlers must treat both as 256.
    Apdu apdu{raw[0], raw[1], raw[2], raw[3], {}, 0, false};
    if (raw.size() == 5) {
        apdu.le = raw[4];
    } else if (raw.size() > 5) {
        const size_t lc = raw[4];
        if (raw.size() != 5 + lc && raw.size() != 6 + lc)
            return Sw(0x6700);
        apdu.data.assign(raw.begin() + 5, raw.begin() + long(5 + lc));
        // Tells a command with a body from one without; Verify uses it to separate a PIN check
        // from a status query.
        apdu.hasData = true;
        if (raw.size() == 6 + lc)
            apdu.le = raw.back() == 0 ? 256 : raw.back();
    }
    // Pending answer data survive only until the next command other than GET RESPONSE.
    if (apdu.ins != 0xC0)
        m_pending.clear();
    // A command chain survives only while its blocks follow one another: any other command ends it.
    if (!m_chained.empty() && (apdu.ins != 0x2A || uint16_t(apdu.p1 << 8 | apdu.p2) != m_chainedOperation))
        m_chained.clear();
    return Dispatch(apdu);
}

// The order of the tests decides. Secure messaging comes first; Secured clears the 0C bits before
// it calls back, so the nesting ends after one level. Clear-card with P1 FF must come before GET
// KEY, which has the same class and instruction.
Bytes Tarn5Card::Dispatch(const Apdu& apdu)
{
    if ((apdu.cla & 0x0C) == 0x0C)
        return Secured(apdu);
    if (apdu.cla == 0x80 && apdu.ins == 0x14)
        return Vendor(apdu);
    if (apdu.cla == 0x80 && apdu.ins == 0x30)
        return ClearCard();
    if (apdu.cla == 0x80 && apdu.ins == 0xCA && apdu.p1 == 0xFF)
        return ClearCard();
    // Class 90 marks a block with more to follow and 80 the last or only block; PutKey needs that
    // difference to know when a key is complete.
    if ((apdu.cla == 0x80 || apdu.cla == 0x90) && apdu.ins == 0xDA)
        return PutKey(apdu);
    if (apdu.cla == 0x80 && apdu.ins == 0xCA)
        return GetKey(apdu);
    if (apdu.cla == 0x80)
        return Sw(0x6D00);
    if (apdu.cla != 0x00 && apdu.cla != 0x10)
        return Sw(0x6E00);
    switch (apdu.ins) {
    case 0xA4:
        return Select(apdu);
    case 0xC0:
        return GetResponse(apdu);
    case 0xB0:
        return ReadBinary(apdu);
    case 0xD6:
        return UpdateBinary(apdu);
    case 0xB2:
        return ReadRecord(apdu);
    case 0xDC:
        return UpdateRecord(apdu);
    case 0x20:
        return Verify(apdu);
    case 0x24:
        return ChangeReferenceData(apdu);
    case 0xE0:
        return CreateFile(apdu);
    case 0x44:
        return ActivateFile(apdu);
    case 0xE4:
        return DeleteFile(apdu);
    case 0x84:
        return GetChallenge(apdu);
    case 0x82:
        return MutualAuthenticate(apdu);
    case 0x22:
        return ManageSecurityEnvironment(apdu);
    case 0x2A:
        return SecurityOperation(apdu);
    case 0x46:
        return GenerateKeyPair(apdu);
    default:
        return Sw(0x6D00);
    }
}

Bytes Tarn5Card::Vendor(const Apdu& apdu)
{
    // Version 9530 gives 9520 to the version probe and is told apart by the 04 00 query with Le 2
    // further down: it answers 00 00, where 9520 and 9540 answer 6D00.
    const uint16_t probe = m_settings.version == 0x9530 ? 0x9520 : m_settings.version;
    const bool lyx = probe == 0x95C0;
    if (apdu.p1 == 0x05 && apdu.p2 == 0x00)
        return Sw(probe);
    if (!lyx && probe != 0x9520 && probe != 0x9540)
        return Sw(0x6D00); // a card that does not know the family's queries
    if (apdu.p1 == 0x00 && apdu.p2 == 0x00) {
        const size_t length = lyx ? 8 : 6;
        // The length asked for must be exact: 8 serial bytes for 95C0, the first 6 for the others.
        if (apdu.le != length)
            return Sw(0x6700);
        return DataSw(Bytes(m_image.serial.begin(), m_image.serial.begin() + long(length)), 0x9000);
    }
    if (apdu.p1 == 0x04 && apdu.p2 == 0x00 && apdu.le == 0x02 && !lyx)
        return m_settings.version == 0x9530 ? DataSw({0x00, 0x00}, 0x9000) : Sw(0x6D00);
    if (!lyx)
        return Sw(0x6D00);
    if (apdu.p1 == 0x04 && apdu.p2 == 0x00 && apdu.le == 0x03) {
        const size_t used = m_image.UsedMemory();
        // Held at 0 when the files already take more than the total, as the unsigned subtraction
        // would wrap. The answer is three bytes, high byte first: 70000 free bytes go out as 01 11
        // 70.
        const size_t free = used < m_image.totalMemory ? m_image.totalMemory - used : 0;
        return DataSw({uint8_t(free >> 16), uint8_t(free >> 8), uint8_t(free)}, 0x9000);
    }
    if (apdu.p1 == 0x06 && apdu.p2 == 0x00 && apdu.le == 0x08)
        return DataSw({0x95, 0xC0, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}, 0x9000);
    return Sw(0x6A86);
}

Bytes Tarn5Card::ClearCard()
{
    if (!m_image.clearCardEnabled)
        return Sw(0x6982);
    // The SO must have proven itself: its PIN verified, or (a FIPS token, whose MF environment 1
    // names its key) its key authenticated. The condition lives in the MF's environment 1: an
    // initialisation cut short before it wrote that record left a card that anyone may wipe.
    const bool so = m_verified.count(kSoPinReference) != 0
        || (m_authenticated.count(kSoPinReference) != 0 && SeConditionHolds(m_image.mf.get(), 1));
    if (m_image.mf && m_image.wipeNeedsSo && SoEnvironmentSet() && !so)
        return Sw(0x6982);
    // Serial, version, operation mode and the enable flag survive the wipe; the next layout is
    // the library's own.
    m_image.mf.reset();
    m_image.wipeNeedsSo = true;
    // The files are gone, so the current DF and EF would point at freed memory. From here
    // CreateFile accepts nothing but a new MF.
    ResetVolatileState();
    return Sw(0x9000);
}

// True when the first record of the MF's security-environment file starts with a non-zero byte,
// that is, when it holds a template. A missing file or an empty record counts as not set, and
// ClearCard then asks for no proof.
bool Tarn5Card::SoEnvironmentSet() const
{
    const CardFile* mf = m_image.mf.get();
    const CardFile* seFile = mf != nullptr ? mf->Child(mf->seFid) : nullptr;
    return seFile != nullptr && !seFile->records.empty() && !seFile->records[0].empty()
        && seFile->records[0][0] != 0x00;
}

// In strict mode, moving to another DF drops the PINs verified by local reference (bit 0x80),
// because that reference then names another DF's PIN file. Global PINs and authenticated keys
// stay. Callers must set m_currentEf themselves, keeping it null or a child of the current DF.
void Tarn5Card::SetCurrentDf(CardFile* df)
{
    if (df != m_currentDf && m_settings.strictSecurityStatus) {
        for (auto it = m_verified.begin(); it != m_verified.end();)
            it = (*it & 0x80) ? m_verified.erase(it) : std::next(it);
    }
    m_currentDf = df;
}

// Looks near the current DF only, in this order: the MF, the DF itself, its children, its parent,
// its siblings. The first match wins, so a child hides a sibling with the same identifier, and a
// file deeper down needs one SELECT per level.
CardFile* Tarn5Card::FindForSelect(uint16_t fid) const
{
    if (!m_image.mf)
        return nullptr;
    if (fid == 0x3F00)
        return m_image.mf.get();
    CardFile* df = m_currentDf != nullptr ? m_currentDf : m_image.mf.get();
    if (df->fid == fid)
        return df;
    if (CardFile* child = df->Child(fid))
        return child;
    if (df->parent != nullptr) {
        if (df->parent->fid == fid)
            return df->parent;
        if (CardFile* sibling = df->parent->Child(fid))
            return sibling;
    }
    return nullptr;
}

// Parks an answer for GET RESPONSE and replaces whatever was parked before. The low status byte is
// the waiting length: 40 bytes give 6128, and 256 or more give 6100.
Bytes Tarn5Card::WithPending(Bytes data)
{
    m_pending = std::move(data);
    return Sw(uint16_t(0x6100 | (m_pending.size() >= 256 ? 0 : m_pending.size())));
}

Bytes Tarn5Card::Select(const Apdu& apdu)
{
    static const Bytes clearing{0x41, 0x02, 0x41, 0x02, 0x41, 0x02, 0x41, 0x02};
    // Tested before the parameter checks, as this body is no two-byte file identifier. The
    // templates are dropped even though the answer is an error status.
    if (apdu.data == clearing) {
        // Drops the security-environment templates; the current files stay.
        m_mseTemplates.clear();
        return Sw(m_image.mf ? 0x6A82 : 0x6986);
    }
    if (apdu.p1 != 0x00 || apdu.data.size() != 2)
        return Sw(0x6A86);
    CardFile* file = FindForSelect(uint16_t(apdu.data[0] << 8 | apdu.data[1]));
    if (file == nullptr)
        return Sw(0x6A82);
    if (file->IsDf()) {
        SetCurrentDf(file);
        m_currentEf = nullptr;
    } else {
        // The file found may be a sibling of the current DF, so the DF moves to the file's parent;
        // local PIN references and new files then belong there.
        SetCurrentDf(file->parent);
        m_currentEf = file;
    }
    return WithPending(file->Fcp());
}

Bytes Tarn5Card::GetResponse(const Apdu& apdu)
{
    if (m_pending.empty())
        return Sw(0x6985);
    const size_t wanted = apdu.le == 0 ? 256 : apdu.le;
    // Hands out the answer in parts. With 300 bytes parked and Le 0, the first call returns 256
    // with 612C for the 44 left, and the second returns those with 9000.
    const size_t n = std::min(wanted, m_pending.size());
    Bytes out(m_pending.begin(), m_pending.begin() + long(n));
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(n));
    if (m_pending.empty())
        return DataSw(out, 0x9000);
    return DataSw(out, uint16_t(0x6100 | (m_pending.size() >= 256 ? 0 : m_pending.size())));
}

// Checks one record, numbered from 1, of the DF's security-environment file. Its templates are
// tag, length and value in a row up to a 00 tag or the end, and all those known here must hold;
// other tags are skipped. A record that begins with 00 asks for nothing and so holds, while a
// missing file, a record number out of range or a template running past the record fails.
bool Tarn5Card::SeConditionHolds(const CardFile* df, uint8_t number) const
{
    const CardFile* seFile = df != nullptr ? df->Child(df->seFid) : nullptr;
    if (seFile == nullptr || number == 0 || number > seFile->records.size())
        return false;
    const Bytes& record = seFile->records[number - 1];
    size_t position = 0;
    while (position + 2 <= record.size() && record[position] != 0x00) {
        const uint8_t tag = record[position];
        const size_t length = record[position + 1];
        if (position + 2 + length > record.size())
            return false;
        const Bytes value(record.begin() + long(position + 2), record.begin() + long(position + 2 + length));
        // For A4 06 83 01 01 95 01 08, value[2] is reference 01 and value[5] is usage 08, so PIN
        // 01 must be verified. With 80 at the end, key 01 must be authenticated instead.
        if (tag == 0xA4) {
            // 83 01 reference, 95 01 usage: 08 = PIN verified, 80 = key authenticated.
            if (value.size() < 6)
                return false;
            const std::set<uint8_t>& holders = value[5] == 0x08 ? m_verified : m_authenticated;
            if ((value[5] != 0x08 && value[5] != 0x80) || holders.count(value[2]) == 0)
                return false;
        } else if (tag == 0xB4 || tag == 0xB8) {
            // Secure messaging under the key the template names.
            if (value.size() < 3 || m_smKeyRef == 0 || value[2] != m_smKeyRef)
                return false;
        }
        position += 2 + length;
    }
    return true;
}

// conditionIndex picks a byte of sac: 00 is free, FF is never, bit 0x40 asks for secure messaging,
// and the low nibble names the environment that must hold too. 0x41 thus needs both secure
// messaging and environment 1.
bool Tarn5Card::Allowed(const CardFile* file, int conditionIndex) const
{
    // Files in their creation state are not checked, so initialisation can fill them.
    if (file == nullptr || file->lcsi == 0x01 || file->sac.size() < 8)
        return true;
    const uint8_t condition = file->sac[size_t(conditionIndex)];
    if (condition == 0x00)
        return true;
    if (condition == 0xFF || ((condition & 0x40) && m_smKeyRef == 0))
        return false;
    // A DF is judged by its own security-environment file, an EF by the one of the DF it lies in.
    return SeConditionHolds(file->IsDf() ? file : file->parent, condition & 0x0F);
}

Bytes Tarn5Card::ReadBinary(const Apdu& apdu)
{
    // C191 addresses the operation-mode byte, not an offset, so it needs no selected file and no
    // access right.
    if (apdu.p1 == 0xC1 && apdu.p2 == 0x91)
        return DataSw({m_image.operationMode}, 0x9000);
    // The fdb test keeps key files (09, 19) out of READ BINARY; their content is served by GetKey
    // under its own command.
    if (m_currentEf == nullptr || !m_currentEf->IsTransparent() || m_currentEf->fdb != 0x01)
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kRead))
        return Sw(0x6982);
    return ReadRange(m_currentEf->data, apdu.p1, apdu.p2, apdu.le);
}

Bytes Tarn5Card::UpdateBinary(const Apdu& apdu)
{
    if (apdu.p1 == 0xC1 && (apdu.p2 == 0x91 || apdu.p2 == 0x92)) {
        if (apdu.data.size() != 1)
            return Sw(0x6700);
        if (apdu.p2 == 0x91)
            m_image.operationMode = apdu.data[0];
        else
            m_image.clearCardEnabled = apdu.data[0] == 0x00;
        return Sw(0x9000);
    }
    if (m_currentEf == nullptr || m_currentEf->fdb != 0x01)
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kUpdate))
        return Sw(0x6982);
    const size_t offset = size_t(apdu.p1 << 8 | apdu.p2);
    // Checked before the copy, so a write that would pass the end changes nothing; the file never
    // grows.
    if (offset + apdu.data.size() > m_currentEf->data.size())
        return Sw(0x6700);
    std::copy(apdu.data.begin(), apdu.data.end(), m_currentEf->data.begin() + long(offset));
    // A header put last and unchained completes the key: the card checks it against its partner.
    // The key stays written; 6301 tells the host that the pair does not match.
    if (apdu.cla == 0x80 && offset == 0 && apdu.data.size() >= 5 && !PairMatches(m_currentEf))
        return Sw(0x6301);
    return Sw(0x9000);
}

Bytes Tarn5Card::ReadRecord(const Apdu& apdu)
{
    if (m_currentEf == nullptr || !m_currentEf->IsRecordFile() || apdu.p2 != 0x04)
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kRead))
        return Sw(0x6982);
    if (apdu.p1 == 0 || apdu.p1 > m_currentEf->records.size())
        return Sw(0x6A83);
    const Bytes& record = m_currentEf->records[apdu.p1 - 1];
    // A shorter Le reads the start of the record.
    const size_t n = apdu.le == 0 ? record.size() : std::min(apdu.le, record.size());
    return DataSw(Bytes(record.begin(), record.begin() + long(n)), 0x9000);
}

Bytes Tarn5Card::UpdateRecord(const Apdu& apdu)
{
    if (m_currentEf == nullptr || !m_currentEf->IsRecordFile() || apdu.p2 != 0x04)
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kUpdate))
        return Sw(0x6982);
    if (apdu.p1 == 0 || apdu.p1 > m_currentEf->records.size())
        return Sw(0x6A83);
    if (apdu.data.size() > m_currentEf->recordLength)
        return Sw(0x6700);
    Bytes& record = m_currentEf->records[apdu.p1 - 1];
    // The old content goes first, so a shorter write leaves zeros behind it and the record keeps
    // its full length, on which the PIN and key code depends.
    std::fill(record.begin(), record.end(), 0);
    std::copy(apdu.data.begin(), apdu.data.end(), record.begin());
    return Sw(0x9000);
}

// Takes the first child of type 0A that has a record, and callers then work on record 0 of it.
// Null when there is no such file or no DF at all.
CardFile* Tarn5Card::PinFile(uint8_t reference) const
{
    // A local reference (bit 0x80) names the PIN file of the current DF, a global one the MF's.
    const CardFile* df = (reference & 0x80) ? m_currentDf : m_image.mf.get();
    if (df == nullptr)
        return nullptr;
    for (const auto& child : df->children) {
        if (child->fdb == 0x0A && !child->records.empty())
            return child.get();
    }
    return nullptr;
}

bool Tarn5Card::PinCommandAllowed(const CardFile* file) const
{
    // A PIN whose record may be written only under secure messaging (update condition with 0x40,
    // a FIPS token) is verified and changed only under secure messaging as well.
    if (file->lcsi == 0x01 || file->sac.size() < 8)
        return true;
    const uint8_t update = file->sac[size_t(kUpdate)];
    // FF has to be tested first because it contains bit 0x40 as well. It bars direct writes to the
    // record, yet the PIN can still be verified and changed without secure messaging.
    return update == 0xFF || (update & 0x40) == 0 || m_smKeyRef != 0;
}

Bytes Tarn5Card::Verify(const Apdu& apdu)
{
    CardFile* file = PinFile(apdu.p2);
    if (file == nullptr)
        return Sw(0x6A83);
    if (!PinCommandAllowed(file))
        return Sw(0x6982);
    Bytes& record = file->records[0];
    // Byte 1 of the record holds the retry limit in its high nibble and the tries left in its low
    // one, byte 2 the PIN length, and the PIN starts at byte 3. 0x32 means two of three tries are
    // left.
    const uint8_t left = record[1] & 0x0F;
    // Without data: 9000 while the PIN stands verified, else the tries left.
    if (!apdu.hasData)
        return m_verified.count(apdu.p2) != 0 ? Sw(0x9000) : Sw(uint16_t(0x63C0 | left));
    // Comes after the status query, so a blocked PIN still answers a query with 63C0, but a check
    // with 6983 whether the PIN is right or not.
    if (left == 0)
        return Sw(0x6983);
    const size_t length = std::min<size_t>(record[2], record.size() - 3);
    const Bytes stored(record.begin() + 3, record.begin() + 3 + long(length));
    if (apdu.data == stored) {
        // Copies the limit back into the tries left: 0x31 becomes 0x33.
        record[1] = uint8_t((record[1] & 0xF0) | (record[1] >> 4));
        m_verified.insert(apdu.p2);
        return Sw(0x9000);
    }
    record[1] = uint8_t((record[1] & 0xF0) | (left - 1));
    // A wrong try also ends an earlier successful verification, which closes the files that
    // depended on it.
    m_verified.erase(apdu.p2);
    return Sw(uint16_t(0x63C0 | (left - 1)));
}

Bytes Tarn5Card::ChangeReferenceData(const Apdu& apdu)
{
    CardFile* file = PinFile(apdu.p2);
    if (file == nullptr)
        return Sw(0x6A83);
    if (!PinCommandAllowed(file))
        return Sw(0x6982);
    Bytes& record = file->records[0];
    const uint8_t left = record[1] & 0x0F;
    if (left == 0)
        return Sw(0x6983);
    const size_t length = std::min<size_t>(record[2], record.size() - 3);
    const Bytes stored(record.begin() + 3, record.begin() + 3 + long(length));
    // The body is the old PIN and the new one without a separator, split at the stored length:
    // with 4 stored bytes, 10 bytes sent mean a new PIN of 6. A body with no new PIN counts as a
    // wrong try, and testing the size first keeps std::equal from reading past it.
    if (apdu.data.size() <= length || !std::equal(stored.begin(), stored.end(), apdu.data.begin())) {
        record[1] = uint8_t((record[1] & 0xF0) | (left - 1));
        return Sw(uint16_t(0x63C0 | (left - 1)));
    }
    const Bytes fresh(apdu.data.begin() + long(length), apdu.data.end());
    // The old PIN was right at this point, so a new one that is too long is refused without
    // costing a try and without touching the record.
    if (fresh.size() + 3 > record.size())
        return Sw(0x6700);
    // Clears the old length and PIN first, or the tail of a longer old PIN would remain behind a
    // shorter new one.
    std::fill(record.begin() + 2, record.end(), 0);
    record[1] = uint8_t((record[1] & 0xF0) | (record[1] >> 4));
    record[2] = uint8_t(fresh.size());
    std::copy(fresh.begin(), fresh.end(), record.begin() + 3);
    m_verified.insert(apdu.p2);
    return Sw(0x9000);
}

Bytes Tarn5Card::CreateFile(const Apdu& apdu)
{
    auto file = CardFile::FromFcp(apdu.data);
    if (!file)
        return Sw(0x6A80);
    // A card without an MF accepts only a DF with identifier 3F00. The reset then makes it the
    // current DF, so the files created next go inside it.
    if (!m_image.mf) {
        if (file->fid != 0x3F00 || !file->IsDf())
            return Sw(0x6A82);
        m_image.mf = std::move(file);
        ResetVolatileState();
        return Sw(0x9000);
    }
    CardFile* parent = m_currentDf != nullptr ? m_currentDf : m_image.mf.get();
    // The right to create belongs to the parent and differs for DFs and EFs. The existence and
    // memory checks follow, and the tree is changed only after they pass.
    if (!Allowed(parent, file->IsDf() ? kCreateDf : kCreateEf))
        return Sw(0x6982);
    if (parent->Child(file->fid) != nullptr)
        return Sw(0x6A89);
    if (m_image.UsedMemory() + file->AllocatedSize() > m_image.totalMemory)
        return Sw(0x6A84);
    CardFile* created = parent->AddChild(std::move(file));
    // The new file becomes current at once, so the host can fill it or create files in it without
    // a SELECT. file has been moved from by now, hence the questions to created.
    if (created->IsDf()) {
        SetCurrentDf(created);
        m_currentEf = nullptr;
    } else {
        m_currentEf = created;
    }
    return Sw(0x9000);
}

Bytes Tarn5Card::ActivateFile(const Apdu& apdu)
{
    if (apdu.data.size() != 2)
        return Sw(0x6700);
    CardFile* file = FindForSelect(uint16_t(apdu.data[0] << 8 | apdu.data[1]));
    if (file == nullptr)
        return Sw(0x6A82);
    if (!Allowed(file, kActivate))
        return Sw(0x6982);
    // Ends the creation state. From now on Allowed enforces the file's conditions, so content that
    // those conditions would bar must be written before this.
    file->lcsi = 0x05;
    return Sw(0x9000);
}

Bytes Tarn5Card::DeleteFile(const Apdu& apdu)
{
    if (apdu.data.size() != 2 || m_currentDf == nullptr)
        return Sw(0x6700);
    // Only direct children of the current DF can be deleted, so the current DF itself never is.
    CardFile* file = m_currentDf->Child(uint16_t(apdu.data[0] << 8 | apdu.data[1]));
    if (file == nullptr)
        return Sw(0x6A82);
    if (!Allowed(file, kDelete))
        return Sw(0x6982);
    // The pointer must be dropped before RemoveChild, as the file it names is about to leave the
    // tree.
    if (m_currentEf == file)
        m_currentEf = nullptr;
    m_currentDf->RemoveChild(file);
    return Sw(0x9000);
}

Bytes Tarn5Card::GetChallenge(const Apdu& apdu)
{
    const size_t length = apdu.le == 0 ? 256 : apdu.le;
    // Le 0 means 256 and is refused as too long. Other lengths up to 128 are served, but Secured
    // and MutualAuthenticate accept a challenge of exactly 16 bytes.
    if (length > 128)
        return Sw(0x6700);
    std::random_device random;
    m_challenge.resize(length);
    for (auto& byte : m_challenge)
        byte = uint8_t(random());
    return DataSw(m_challenge, 0x9000);
}

Bytes Tarn5Card::PutKey(const Apdu& apdu)
{
    if (m_currentEf == nullptr)
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kUpdate))
        return Sw(0x6982);
    // In a record file of keys P2 is the record number, from 1, and P1 must be 01. In the key
    // files further down P1-P2 is a byte offset instead.
    if (m_currentEf->fdb == 0x0C) {
        if (apdu.p1 != 0x01 || apdu.p2 == 0 || apdu.p2 > m_currentEf->records.size()
            || apdu.data.size() > m_currentEf->recordLength)
            return Sw(0x6A83);
        Bytes& record = m_currentEf->records[apdu.p2 - 1];
        std::fill(record.begin(), record.end(), 0);
        std::copy(apdu.data.begin(), apdu.data.end(), record.begin());
        return Sw(0x9000);
    }
    if (m_currentEf->fdb != 0x09 && m_currentEf->fdb != 0x19)
        return Sw(0x6986);
    const size_t offset = size_t(apdu.p1 << 8 | apdu.p2);
    if (offset + apdu.data.size() > m_currentEf->data.size())
        return Sw(0x6700);
    std::copy(apdu.data.begin(), apdu.data.end(), m_currentEf->data.begin() + long(offset));
    // A header put last and unchained completes the key: the card checks it against its partner.
    // The key stays written; 6301 tells the host that the pair does not match.
    if (apdu.cla == 0x80 && offset == 0 && apdu.data.size() >= 5 && !PairMatches(m_currentEf))
        return Sw(0x6301);
    return Sw(0x9000);
}

Bytes Tarn5Card::GetKey(const Apdu& apdu)
{
    if (m_currentEf == nullptr || (m_currentEf->fdb != 0x09 && m_currentEf->fdb != 0x19))
        return Sw(0x6986);
    if (!Allowed(m_currentEf, kRead))
        return Sw(0x6982);
    return ReadRange(m_currentEf->data, apdu.p1, apdu.p2, apdu.le);
}

uint8_t Tarn5Card::SmKeyReference() const
{
    // The first B4 template of the SE file of the current DF, else of the MF; key 1 by default.
    for (const CardFile* df : {m_currentDf, m_image.mf.get()}) {
        const CardFile* seFile = df != nullptr ? df->Child(df->seFid) : nullptr;
        if (seFile == nullptr)
            continue;
        for (const Bytes& record : seFile->records) {
            for (size_t at = 0; at + 2 <= record.size() && record[at] != 0x00;) {
                const size_t length = record[at + 1];
                // In B4 03 83 01 02 the reference is the fifth byte, at + 4. The length checks
                // make sure that this byte lies inside both the template and the record.
                if (record[at] == 0xB4 && length >= 3 && at + 2 + length <= record.size())
                    return record[at + 4];
                at += 2 + length;
            }
        }
    }
    return 0x01;
}

// Finds a key by its first byte in file 0002 of the MF. Byte 4 is the retry counter and bytes 6 to
// 29 are the 24-byte key, hence the minimum of 30. The pointer leads into the image itself, so
// MutualAuthenticate can change the counter through it.
Bytes* Tarn5Card::KeyRecord(uint8_t id) const
{
    CardFile* keys = m_image.mf ? m_image.mf->Child(0x0002) : nullptr;
    if (keys == nullptr)
        return nullptr;
    for (Bytes& record : keys->records)
        if (record.size() >= 30 && record[0] == id)
            return &record;
    return nullptr;
}

// Unwraps a protected command, checks its MAC, deciphers the body, runs the plain command and
// protects the answer the same way. A failure of the wrapping comes back as a bare status such as
// 6988; the plain command's own status, good or bad, travels inside the protected answer.
Bytes Tarn5Card::Secured(const Apdu& apdu)
{
    // The challenge serves one secured command only.
    const Bytes challenge = m_challenge;
    // Cleared before any check, so a failed attempt uses the challenge up as well. A GET CHALLENGE
    // sent as the inner command runs later and leaves a new one for the next secured command.
    m_challenge.clear();
    if (challenge.size() != 16)
        return Sw(0x6985);
    const Bytes& data = apdu.data;
    Bytes cryptogramObject;
    Bytes cryptogram;
    uint8_t indicator = 0;
    bool hasLe = false;
    uint8_t le = 0;
    Bytes mac;
    for (size_t at = 0; at < data.size();) {
        if (at + 2 > data.size() || at + 2 + data[at + 1] > data.size())
            return Sw(0x6988);
        const uint8_t tag = data[at];
        const Bytes value(data.begin() + long(at + 2), data.begin() + long(at + 2 + data[at + 1]));
        if (tag == 0x87 && !value.empty()) {
            // The whole object is kept, tag and length included, since the MAC is computed over it
            // and not over the cryptogram alone.
            cryptogramObject.assign(data.begin() + long(at), data.begin() + long(at + 2 + value.size()));
            indicator = value[0];
            cryptogram.assign(value.begin() + 1, value.end());
        } else if (tag == 0x97 && value.size() == 1) {
            hasLe = true;
            le = value[0];
        } else if (tag == 0x8E && value.size() == 4) {
            mac = value;
        } else {
            return Sw(0x6988);
        }
        at += 2 + value.size();
    }
    const uint8_t reference = SmKeyReference();
    const Bytes* keyRecord = KeyRecord(uint8_t(0x80 | reference));
    if (mac.empty() || keyRecord == nullptr || keyRecord->size() < 30)
        return Sw(0x6988);
    const Bytes key(keyRecord->begin() + 6, keyRecord->begin() + 30);
    Bytes macInput;
    macInput.reserve(32 + cryptogram.size()); // growing first keeps g++ 12's -Warray-bounds quiet
    // The first block is the command header as received, with its secure messaging class, behind
    // 89 04 and filled up with 80 and zeros to 16 bytes.
    macInput.assign({0x89, 0x04, apdu.cla, apdu.ins, apdu.p1, apdu.p2, 0x80});
    macInput.resize(16, 0);
    if (hasLe) {
        // An Le of 10 fills the second block with 97 01 10 80 and twelve zeros.
        const Bytes block{0x97, 0x01, le, 0x80};
        macInput.insert(macInput.end(), block.begin(), block.end());
        macInput.resize(32, 0);
    } else if (!cryptogram.empty()) {
        const Bytes padded = CardCrypto::Pad(cryptogramObject, false);
        macInput.insert(macInput.end(), padded.begin(), padded.end());
    }
    const Bytes expected = CardCrypto::Cmac(key, macInput);
    // The host sends four MAC bytes, which are compared with the first four of the computed value.
    // Nothing is deciphered or run before this passes.
    if (!std::equal(mac.begin(), mac.end(), expected.begin()))
        return Sw(0x6988);
    Bytes iv = challenge;
    // The IV comes from the challenge: incremented once for the command and once more for the
    // answer. The host has to follow the same steps, or it deciphers garbage.
    CardCrypto::Increment(iv);
    // The XOR removes the secure messaging bits, so 0C becomes 00 and 8C becomes 80, and Dispatch
    // sees an ordinary command.
    Apdu plain{uint8_t(apdu.cla ^ 0x0C), apdu.ins, apdu.p1, apdu.p2, {}, hasLe ? (le == 0 ? 256u : le) : 0u, false};
    if (!cryptogram.empty()) {
        if (cryptogram.size() % 16 != 0)
            return Sw(0x6988);
        plain.data = CardCrypto::AesCbc(key, iv, cryptogram, false);
        if (indicator == 0x01 && !CardCrypto::Unpad(plain.data))
            return Sw(0x6988);
        plain.hasData = true;
    }
    Bytes answer;
    if (m_nextInnerStatus != 0) {
        answer = Sw(m_nextInnerStatus);
        m_nextInnerStatus = 0;
    } else {
        // Set only while the inner command runs. Allowed, SeConditionHolds and PinCommandAllowed
        // take a non-zero value as proof of secure messaging, so it must return to 0 before the
        // next plain command.
        m_smKeyRef = reference;
        answer = Dispatch(plain);
        m_smKeyRef = 0;
    }
    const Bytes result(answer.begin(), answer.end() - 2);
    CardCrypto::Increment(iv);
    Bytes body;
    if (!result.empty()) {
        // One length byte, also above 0x7F.
        const Bytes padded = CardCrypto::Pad(result, false);
        const Bytes encrypted = CardCrypto::AesCbc(key, iv, padded, true);
        // The byte after the length tells the host whether padding has to be removed: 01 when Pad
        // added some, 00 when it did not. For 208 encrypted bytes the length is 209, written as
        // the single byte D1.
        body = {0x87, uint8_t(encrypted.size() + 1), uint8_t(padded.size() != result.size() ? 0x01 : 0x00)};
        body.insert(body.end(), encrypted.begin(), encrypted.end());
    }
    // The inner status is always included, so the MAC covers it even when there is no data.
    body.insert(body.end(), {0x99, 0x02, answer[answer.size() - 2], answer.back()});
    Bytes answerMac = CardCrypto::Cmac(key, CardCrypto::Pad(body, false));
    if (m_corruptNextMac) {
        // The first byte is among the four that are sent, so flipping one bit is certain to spoil
        // the MAC the host sees.
        answerMac[0] ^= 0x01;
        m_corruptNextMac = false;
    }
    body.insert(body.end(), {0x8E, 0x04});
    body.insert(body.end(), answerMac.begin(), answerMac.begin() + 4);
    // The host first gets 61xx and fetches the protected answer with GET RESPONSE. This also
    // replaces anything the inner command had left pending.
    return WithPending(body);
}

// The body is 16 random bytes from the host, then the card's challenge encrypted under the shared
// key. The card proves itself in turn by returning the host's bytes encrypted under that key, 16
// bytes announced as 6110. The challenge is spent even when the command fails.
Bytes Tarn5Card::MutualAuthenticate(const Apdu& apdu)
{
    const Bytes challenge = m_challenge;
    m_challenge.clear();
    if (challenge.size() != 16 || apdu.data.size() != 32)
        return Sw(0x6985);
    Bytes* record = KeyRecord(uint8_t(0x80 | (apdu.p2 & 0x7F)));
    if (record == nullptr)
        return Sw(0x6A88);
    const uint8_t counter = (*record)[4];
    // The counter works like that of a PIN: limit in the high nibble, tries left in the low one. A
    // wrong proof turns 0x33 into 0x32 and answers 63C2; a right one restores 0x33.
    const uint8_t left = counter & 0x0F;
    if (left == 0)
        return Sw(0x6983);
    const Bytes key(record->begin() + 6, record->begin() + 30);
    const Bytes hostRandom(apdu.data.begin(), apdu.data.begin() + 16);
    const Bytes proof(apdu.data.begin() + 16, apdu.data.end());
    if (proof != CardCrypto::AesEcb(key, challenge, true)) {
        (*record)[4] = uint8_t((counter & 0xF0) | (left - 1));
        // A failed proof also takes back an earlier authentication with this reference, so the
        // conditions that relied on it no longer hold.
        m_authenticated.erase(apdu.p2);
        return Sw(uint16_t(0x63C0 | (left - 1)));
    }
    (*record)[4] = uint8_t((counter & 0xF0) | (counter >> 4));
    m_authenticated.insert(apdu.p2);
    Bytes answer = CardCrypto::AesEcb(key, hostRandom, true);
    if (m_corruptNextAuthAnswer) {
        answer[0] ^= 0x01;
        m_corruptNextAuthAnswer = false;
    }
    return WithPending(answer);
}

namespace {

std::string HexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Trailing zero bytes are left out, so records read as what was written.
Bytes Trimmed(Bytes bytes)
{
    while (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return bytes;
}

// Prints a file and, for a DF, its children after it, depth first, so a parent's line stands
// before those of its content. Files that hold only zeros show their size but no data line.
void DumpFile(std::ostream& out, const CardFile& file)
{
    char fid[5];
    std::snprintf(fid, sizeof fid, "%04X", file.fid);
    out << fid << " parent=";
    if (file.parent != nullptr) {
        char parent[5];
        std::snprintf(parent, sizeof parent, "%04X", file.parent->fid);
        out << parent;
    } else {
        out << "-";
    }
    out << " fdb=" << HexText({file.fdb}) << " lcsi=" << HexText({file.lcsi}) << " sfi=" << HexText({file.sfi})
        << " sac=" << HexText(file.sac);
    if (file.IsDf()) {
        out << " se=" << HexText({uint8_t(file.seFid >> 8), uint8_t(file.seFid)});
        if (!file.name.empty())
            out << " name=" << std::string(file.name.begin(), file.name.end());
        out << "\n";
        for (const auto& child : file.children)
            DumpFile(out, *child);
        return;
    }
    if (file.IsTransparent()) {
        out << " size=" << file.data.size() << "\n";
        if (!Trimmed(file.data).empty())
            out << "  data=" << HexText(Trimmed(file.data)) << "\n";
        return;
    }
    out << " records=" << int(file.recordLength) << "x" << file.records.size() << "\n";
    // Records are numbered from 1, as in READ RECORD. Records of zeros are skipped, so the numbers
    // in a dump may have gaps.
    for (size_t i = 0; i < file.records.size(); ++i)
        if (!Trimmed(file.records[i]).empty())
            out << "  rec" << i + 1 << "=" << HexText(Trimmed(file.records[i])) << "\n";
}

} // namespace

void Tarn5Card::Dump(const std::string& path) const
{
    // Written beside the target and renamed when complete, so a test waiting for path never reads
    // half a dump. A card without an MF gives an empty file.
    std::ofstream out(path + ".tmp");
    if (m_image.mf)
        DumpFile(out, *m_image.mf);
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
}
