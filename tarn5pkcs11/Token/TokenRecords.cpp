// The PKCS #15 records: trees of expected tags for decoding, the fixed element order for encoding,
// and the reads and writes of their files and records.
#include "Token/TokenRecords.h"

#include "Base/Debug.h"
#include "Card/Tarn5.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Tlv = GlobalClass::_tlvstruct;

// An element to be looked for while decoding. Its value and length are read only after FillTLVs
// has marked it as filled.
Tlv Leaf(uint16_t tag)
{
    Tlv t;
    t.tag = tag;
    return t;
}

// An element to be encoded. It only points at the caller's bytes, so these must live until
// EncodeTree returns. The const_cast is there because the decoder and the encoder share one struct
// with a non-const value pointer.
Tlv Value(uint16_t tag, const uint8_t* value, size_t length)
{
    Tlv t;
    t.tag = tag;
    t.value = const_cast<uint8_t*>(value);
    t.length = length;
    return t;
}

Tlv Value(uint16_t tag, const DataObjectType& value)
{
    return Value(tag, value.Data(), value.Length());
}

// Links a template to its children by pointer without copying them, so the child array must be
// declared before the tree and outlive it. The count is kept in one byte, which limits a template
// to 255 children.
template <size_t N> Tlv Node(uint16_t tag, Tlv (&nested)[N])
{
    Tlv t;
    t.tag = tag;
    t.nested = nested;
    t.nestedCount = static_cast<uint8_t>(N);
    return t;
}

// Fixed-width fields: "at most" copies a shorter value into the start of the field; "exactly"
// copies only a value of the field's width. Anything else leaves the field as it was.
void CopyAtMost(uint8_t* field, size_t width, const Tlv& entry)
{
    // A shorter value replaces only the first bytes; the rest of the field keeps its earlier
    // content. An empty value changes nothing.
    if (entry.filled && entry.length <= width && entry.length > 0)
        std::memcpy(field, entry.value, entry.length);
}

void CopyExactly(uint8_t* field, size_t width, const Tlv& entry)
{
    if (entry.filled && entry.length == width)
        std::memcpy(field, entry.value, width);
}

// Unlike the fixed-width copies, this one also takes over an empty value, so a label that is
// present with length zero clears the field. Only a missing element leaves it alone.
void CopyBytes(DataObjectType& field, const Tlv& entry)
{
    if (entry.filled)
        field.Assign(entry.length, entry.value);
}

// Decodes a copy of the record (FillTLVs may rewrite lengths in place); -1 when the record is
// empty or has no outer template.
template <size_t N> int DecodeTree(const uint8_t* bytes, size_t length, Tlv (&tree)[N], std::vector<uint8_t>& copy)
{
    // A first byte of 00 or FF marks a record without content. ZeroRecord relies on this: once it
    // has written zeros, decoding that record gives -1.
    if (bytes == nullptr || length == 0 || bytes[0] == 0x00 || bytes[0] == 0xFF)
        return -1;
    // The buffer belongs to the caller because the tree's values are read after this function has
    // returned. A local vector would be gone by then.
    copy.assign(bytes, bytes + length);
    GlobalClass::FillTLVs(copy.data(), copy.size(), tree, N);
    return tree[0].filled ? 1 : -1;
}

// Callers take a result of 0 as "not encoded" and write nothing. The size that would have been
// needed is dropped.
template <size_t N> size_t EncodeTree(const Tlv (&elements)[N], uint16_t outerTag, uint8_t* output, size_t capacity)
{
    size_t needed = 0;
    return GlobalClass::BuildTLV(elements, N, outerTag, output, capacity, &needed);
}

// For a transparent file the two size bytes are one big-endian number: 01 2C is 300 bytes. Record
// files use the same bytes differently, see SelectRecordFile.
uint16_t Size(const Tarn5::FileInfoType& info)
{
    return static_cast<uint16_t>(info.size[0] << 8 | info.size[1]);
}

const uint8_t kTokenInfoFile[] = {0x50, 0x32};
const uint8_t kDirFile[] = {0x2F, 0x00};
const uint8_t kApplicationPath[] = {0x41, 0x00};

// A transparent file read whole / written from offset 0.
int ReadWholeFile(Tarn5* card, const uint8_t* fid, std::vector<uint8_t>& bytes)
{
    Tarn5::FileInfoType info;
    if (card == nullptr || !card->SelectFile(fid, &info) || Size(info) == 0)
        return 0;
    bytes.resize(Size(info));
    return card->ReadBinary(uint16_t(0), bytes.size(), bytes.data());
}

// Encodes into a buffer as large as the file, so a record that does not fit is refused before the
// card is written. Only the encoded length is written; file bytes behind it keep their old
// content.
template <class Record> int WriteWholeFile(Tarn5* card, const uint8_t* fid, const Record& record)
{
    Tarn5::FileInfoType info;
    if (card == nullptr || !card->SelectFile(fid, &info))
        return 0;
    std::vector<uint8_t> bytes(Size(info));
    const size_t length = record.Encode(bytes.data(), bytes.size());
    if (length == 0)
        return 0;
    return card->WriteBinary(uint16_t(0), length, bytes.data());
}

// The record length of a record file from its FCP.
size_t SelectRecordFile(Tarn5* card, const uint8_t* fid, Tarn5::FileInfoType* info)
{
    if (card == nullptr || !card->SelectFile(fid, info))
        return 0;
    // In a record file the first size byte alone is the record length. 0 also stands for a missing
    // card or a failed selection, so callers need only one test. The directory stays selected for
    // the record commands that follow.
    return info->size[0];
}

// Selects the directory, encodes the content into one record's length and writes it. Content too
// long for the record gives 0 with the old record still in place.
template <class Record>
int WriteDirectoryRecord(Tarn5* card, const uint8_t* directory, uint8_t record, const Record& content)
{
    Tarn5::FileInfoType info;
    const size_t recordLength = SelectRecordFile(card, directory, &info);
    if (recordLength == 0)
        return 0;
    std::vector<uint8_t> bytes(recordLength);
    const size_t length = content.Encode(bytes.data(), bytes.size());
    if (length == 0)
        return 0;
    return card->WriteRecord(record, length, bytes.data(), 0) == 1 ? 1 : 0;
}

int ZeroRecord(Tarn5* card, const uint8_t* directory, uint8_t record)
{
    Tarn5::FileInfoType info;
    // Only files with descriptor byte 0x04 and non-zero size bytes are accepted, so a wrong file
    // id is not overwritten by accident.
    if (card == nullptr || !card->SelectFile(directory, &info) || info.fdb != 0x04 || info.size[0] == 0
        || info.size[1] == 0)
        return 0;
    std::vector<uint8_t> bytes(info.size[0]);
    // The bytes read are not used. The read shows that the record exists and can be accessed with
    // this length before it is overwritten.
    if (card->ReadRecord(record, bytes.size(), bytes.data()) != 1)
        return 0;
    std::fill(bytes.begin(), bytes.end(), 0);
    return card->WriteRecord(record, bytes.size(), bytes.data(), 0) == 1 ? 1 : 0;
}

} // namespace

// Returns 1 when decoded and -1 when the record is empty or has no outer template. Elements are
// told apart by their place in the arrays, so the order here must match Encode. Since m_loaded is
// cleared first, a failed decode leaves the object marked as not loaded even if an earlier one
// succeeded.
int TokenCIAClass::Decode(const uint8_t* bytes, size_t length)
{
    m_loaded = false;
    Tlv labelTree[] = {Leaf(0x0C)};
    Tlv info[] = {Leaf(0x02), Leaf(0x04), Leaf(0x03), Leaf(0x0C), Node(0xA0, labelTree)};
    Tlv tree[] = {Node(0x30, info)};
    std::vector<uint8_t> copy;
    const int result = DecodeTree(bytes, length, tree, copy);
    if (result != 1)
        return result;
    CopyAtMost(version, sizeof version, info[0]);
    CopyExactly(serialNumber, sizeof serialNumber, info[1]);
    CopyAtMost(tokenFlags, sizeof tokenFlags, info[2]);
    CopyBytes(manufacturer, info[3]);
    CopyBytes(label, labelTree[0]);
    m_loaded = true;
    return 1;
}

size_t TokenCIAClass::Encode(uint8_t* output, size_t capacity) const
{
    Tlv labelTree[] = {Value(0x0C, label)};
    const Tlv info[] = {Value(0x02, version, 1), Value(0x04, serialNumber, 4), Value(0x03, tokenFlags, 2),
        Value(0x0C, manufacturer), Node(0xA0, labelTree)};
    return EncodeTree(info, 0x30, output, capacity);
}

// Returns 0 when the file cannot be read, otherwise the result of Decode, so -1 means that the
// card answered but the file holds no token information.
int TokenCIAClass::LoadFromCard()
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(m_card, kTokenInfoFile, bytes))
        return 0;
    return Decode(bytes.data(), bytes.size());
}

int TokenCIAClass::SaveToCard()
{
    return WriteWholeFile(m_card, kTokenInfoFile, *this);
}

// The path element is a constant and not a field: each encoded entry points to the same
// application directory.
size_t TokenDIRClass::Encode(uint8_t* output, size_t capacity) const
{
    const Tlv elements[] = {Value(0x4F, aid), Value(0x50, label), Value(0x51, kApplicationPath, 2)};
    return EncodeTree(elements, 0x61, output, capacity);
}

int TokenDIRClass::SaveToCard()
{
    return WriteWholeFile(m_card, kDirFile, *this);
}

int TokenAODClass::Decode(const uint8_t* bytes, size_t length)
{
    m_loaded = false;
    Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
    Tlv auth[] = {Leaf(0x03)};
    // Three elements share the tag 02. Only their order tells them apart: minimum, stored and
    // maximum length. Moving one of them would swap the limits silently, and Encode must write the
    // same order.
    Tlv pin[] = {Leaf(0x03), Leaf(0x0A), Leaf(0x02), Leaf(0x02), Leaf(0x02), Leaf(0xA0), Leaf(0x04), Leaf(0x18)};
    Tlv pinTemplate[] = {Node(0x30, pin)};
    Tlv object[] = {Node(0x30, common), Node(0x30, auth), Node(0xA1, pinTemplate)};
    Tlv tree[] = {Node(0x30, object)};
    std::vector<uint8_t> copy(bytes, bytes + length);
    // An older writer left 35 as the outer length of a 3B record.
    if (copy.size() > 1 && copy[1] == 0x35)
        copy[1] = 0x3B;
    std::vector<uint8_t> work;
    const int result = DecodeTree(copy.data(), copy.size(), tree, work);
    if (result != 1)
        return result;
    CopyBytes(label, common[0]);
    CopyAtMost(objectFlags, sizeof objectFlags, common[1]);
    CopyBytes(authId, auth[0]);
    CopyAtMost(pinFlags, sizeof pinFlags, pin[0]);
    CopyExactly(&pinType, 1, pin[1]);
    CopyExactly(&minLength, 1, pin[2]);
    CopyExactly(&storedLength, 1, pin[3]);
    CopyExactly(&maxLength, 1, pin[4]);
    // The value is itself a small TLV, 02 01 followed by the limit, so the limit is the third
    // byte. Any other length leaves retryLimit unchanged. Encode builds the same three bytes in
    // reference.
    if (pin[5].filled && pin[5].length == 3)
        retryLimit = pin[5].value[2];
    CopyExactly(lastPinChange.data(), lastPinChange.size(), pin[7]);
    m_loaded = true;
    return 1;
}

// The pad character is always written as 00. Decode gives it a place in the tree but does not
// store it, so another value found on a card is replaced by 00 at the next save.
size_t TokenAODClass::Encode(uint8_t* output, size_t capacity) const
{
    const uint8_t reference[] = {0x02, 0x01, retryLimit};
    const uint8_t padChar = 0x00;
    Tlv common[] = {Value(0x0C, label), Value(0x03, objectFlags, 2)};
    Tlv auth[] = {Value(0x03, authId)};
    Tlv pin[] = {Value(0x03, pinFlags, 3), Value(0x0A, &pinType, 1), Value(0x02, &minLength, 1),
        Value(0x02, &storedLength, 1), Value(0x02, &maxLength, 1), Value(0xA0, reference, 3), Value(0x04, &padChar, 1),
        Value(0x18, lastPinChange.data(), lastPinChange.size())};
    Tlv pinTemplate[] = {Node(0x30, pin)};
    const Tlv object[] = {Node(0x30, common), Node(0x30, auth), Node(0xA1, pinTemplate)};
    return EncodeTree(object, 0x30, output, capacity);
}

// Reads from the file that is currently selected; the caller must have selected the directory and
// obtained its record length. SaveToCard has the same precondition.
int TokenAODClass::LoadFromCard(uint8_t record, size_t recordLength)
{
    m_loaded = false;
    if (m_card == nullptr || recordLength == 0)
        return 0;
    std::vector<uint8_t> bytes(recordLength);
    if (m_card->ReadRecord(record, bytes.size(), bytes.data()) != 1)
        return 0;
    return Decode(bytes.data(), bytes.size());
}

int TokenAODClass::SaveToCard(uint8_t record, size_t recordLength)
{
    if (m_card == nullptr || recordLength == 0)
        return 0;
    std::vector<uint8_t> bytes(recordLength);
    const size_t length = Encode(bytes.data(), bytes.size());
    if (length == 0 || m_card->WriteRecord(record, length, bytes.data(), 0) != 1)
        return 0;
    return 1;
}

// Changes only the record in memory, so SaveToCard must follow for the card to keep it. Without a
// loaded record it returns 0, as the other flag bits would not be those of the card.
int TokenAODClass::SetPINInit(bool isDefault)
{
    if (!m_loaded)
        return 0;
    if (isDefault)
        pinFlags[1] = static_cast<uint8_t>(pinFlags[1] | kDefaultPinBit);
    else
        pinFlags[1] = static_cast<uint8_t>(pinFlags[1] & ~kDefaultPinBit);
    return 1;
}

// True once a loaded record's change stamp differs from the initial one. StampPinChange is what
// moves it away from that value.
bool TokenAODClass::PinSetSinceInitialisation() const
{
    return m_loaded && lastPinChange != kInitialPinChange;
}

void TokenAODClass::StampPinChange(std::time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32] = {};
    // With a four-digit year the format gives 12 digits, so the stamp is made only if the field
    // holds 13. Otherwise the old stamp stays as it is.
    if (std::strftime(text, sizeof text, "%Y%m%d%H%M", &utc) != lastPinChange.size() - 1)
        return;
    // The last place takes the tens digit of the seconds, overwriting the terminator of the text:
    // second 47 gives '4'. The field is therefore plain characters without a closing zero.
    text[lastPinChange.size() - 1] = static_cast<char>('0' + utc.tm_sec / 10 % 10);
    std::memcpy(lastPinChange.data(), text, lastPinChange.size());
}

uint8_t TokenAODClass::GetPINRetryCount(int kind)
{
    if (!m_loaded || m_card == nullptr)
        return 0;
    // A VERIFY without PIN data asks for the remaining tries and does not use one up; the card
    // answers 63Cx with x tries left. The status word must be fetched before any other command
    // replaces it.
    m_card->VerifyPin(kind == 1 ? 0x01 : 0x81, static_cast<const uint8_t*>(nullptr), 0);
    const uint16_t sw = m_card->LastStatusWord();
    if ((sw & 0xFFF0) != 0x63C0)
        return 255;
    // Packs the limit into the high half and the tries left into the low half: limit 5 with 63C3
    // gives 0x53. Only the low four bits of the limit survive.
    return static_cast<uint8_t>(((retryLimit << 4) & 0xFF) | (sw & 0x0F));
}

// Recomputes the PIN state bits for the SO or, with kind 2, the user, and passes the other bits
// through. The bit for a PIN to be changed is only ever added here, so a caller that wants it gone
// must clear it beforehand. Without a loaded record the result is 0 and not the flags passed in.
CK_FLAGS TokenAODClass::GetUpdatedPINFlags(int kind, CK_FLAGS flags)
{
    if (!m_loaded)
        return 0;
    const bool user = kind == 2;
    const CK_FLAGS countLow = user ? CKF_USER_PIN_COUNT_LOW : CKF_SO_PIN_COUNT_LOW;
    const CK_FLAGS finalTry = user ? CKF_USER_PIN_FINAL_TRY : CKF_SO_PIN_FINAL_TRY;
    const CK_FLAGS locked = user ? CKF_USER_PIN_LOCKED : CKF_SO_PIN_LOCKED;
    const CK_FLAGS toBeChanged = user ? CKF_USER_PIN_TO_BE_CHANGED : CKF_SO_PIN_TO_BE_CHANGED;
    if (IsPINDefault())
        flags |= toBeChanged;
    // The three count bits are cleared before the card is asked, so stale ones do not survive when
    // the count is unknown (255).
    flags &= ~(countLow | finalTry | locked);
    const uint8_t retry = GetPINRetryCount(kind);
    if (retry == 255)
        return flags;
    const uint8_t left = retry & 0x0F;
    const uint8_t limit = retry >> 4;
    // The bits add up. With a limit of 3, 0x33 sets none, 0x32 sets count low, 0x31 count low and
    // final try, 0x30 count low and locked.
    if (left < limit)
        flags |= countLow;
    if (left == 1)
        flags |= finalTry;
    if (left == 0)
        flags |= locked;
    return flags;
}

// Certificates and data objects share this record. It holds no content, only where the content
// lies: file id, offset and length, two big-endian bytes each. A path element of another width is
// ignored and leaves its field unchanged.
int TokenCertificateClass::Decode(const uint8_t* bytes, size_t length)
{
    m_loaded = false;
    Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
    Tlv certificate[] = {Leaf(0x04), Leaf(0x0C)};
    Tlv path[] = {Leaf(0x04), Leaf(0x02), Leaf(0x80)};
    Tlv pathTemplate[] = {Node(0x30, path)};
    Tlv record[] = {Node(0x30, common), Node(0x30, certificate), Node(0xA1, pathTemplate)};
    Tlv tree[] = {Node(0x30, record)};
    std::vector<uint8_t> copy;
    const int result = DecodeTree(bytes, length, tree, copy);
    if (result != 1)
        return result;
    CopyBytes(label, common[0]);
    CopyAtMost(objectFlags, sizeof objectFlags, common[1]);
    CopyBytes(id, certificate[0]);
    CopyBytes(application, certificate[1]);
    CopyExactly(dataFileId, 2, path[0]);
    CopyExactly(dataOffset, 2, path[1]);
    CopyExactly(dataLength, 2, path[2]);
    m_loaded = true;
    return 1;
}

size_t TokenCertificateClass::Encode(uint8_t* output, size_t capacity) const
{
    Tlv common[] = {Value(0x0C, label), Value(0x03, objectFlags, 2)};
    Tlv certificate[] = {Value(0x04, id), Value(0x0C, application)};
    Tlv path[] = {Value(0x04, dataFileId, 2), Value(0x02, dataOffset, 2), Value(0x80, dataLength, 2)};
    Tlv pathTemplate[] = {Node(0x30, path)};
    const Tlv record[] = {Node(0x30, common), Node(0x30, certificate), Node(0xA1, pathTemplate)};
    return EncodeTree(record, 0x30, output, capacity);
}

// Returns 1 on success, 0 when the card fails and -1 for an empty record, so a scan can skip free
// records and still stop on errors. With a null directory the file already selected is read with
// the given recordLength; with a directory that argument is replaced by the file's own value.
int TokenCertificateClass::LoadFromCard(
    const uint8_t* directory, uint8_t record, size_t recordLength, DataObjectType* data)
{
    m_loaded = false;
    if (m_card == nullptr)
        return 0;
    if (directory != nullptr) {
        Tarn5::FileInfoType info;
        recordLength = SelectRecordFile(m_card, directory, &info);
    }
    if (recordLength == 0)
        return 0;
    std::vector<uint8_t> bytes(recordLength);
    if (m_card->ReadRecord(record, bytes.size(), bytes.data()) != 1)
        return 0;
    const int decoded = Decode(bytes.data(), bytes.size());
    if (decoded != 1) {
        m_card->Log("TokenCertificateClass::LoadFromCard() - Exit (Record NO DATA)");
        return -1;
    }
    if (data == nullptr)
        return 1;
    data->Release();
    // From here on the data file is selected and no longer the directory. A caller that walks a
    // directory with a null directory argument and asks for data must select it again before the
    // next record. If this part fails, data is empty although the record itself stays loaded.
    if (!m_card->SelectFile(dataFileId, nullptr))
        return 0;
    const size_t length = size_t(dataLength[0] << 8 | dataLength[1]);
    std::vector<uint8_t> content(length);
    if (length > 0 && !m_card->ReadBinary(uint16_t(dataOffset[0] << 8 | dataOffset[1]), length, content.data()))
        return 0;
    data->Assign(length, content.data());
    return 1;
}

// A dry run for callers that want to know beforehand whether the label, id and application fit one
// record. It selects the directory but writes nothing.
bool TokenCertificateClass::FitsRecord(const uint8_t* directory) const
{
    Tarn5::FileInfoType info;
    const size_t recordLength = SelectRecordFile(m_card, directory, &info);
    std::vector<uint8_t> bytes(recordLength);
    return recordLength != 0 && Encode(bytes.data(), bytes.size()) != 0;
}

// The order limits the damage of a failure: the record is encoded first, then the data is written,
// and the record that points to it comes last. The data's length is not copied into dataLength
// here; the caller must have set it, because LoadFromCard reads exactly that many bytes.
int TokenCertificateClass::SaveToCard(const uint8_t* directory, uint8_t record, const DataObjectType* data)
{
    if (m_card == nullptr)
        return 0;
    Tarn5::FileInfoType info;
    const size_t recordLength = SelectRecordFile(m_card, directory, &info);
    if (recordLength == 0) {
        m_card->Log("TokenCertificateClass::SaveToCard() - Exit: ERROR (SelectFile Failed)");
        return 0;
    }
    std::vector<uint8_t> bytes(recordLength);
    const size_t length = Encode(bytes.data(), bytes.size());
    if (length == 0)
        return 0;
    if (data != nullptr && data->Length() > 0 && data->Data() != nullptr) {
        Tarn5::FileInfoType dataInfo;
        if (!m_card->SelectFile(dataFileId, &dataInfo))
            return 0;
        const size_t offset = size_t(dataOffset[0] << 8 | dataOffset[1]);
        // The whole data must fit the file before anything is written.
        if (offset + data->Length() > Size(dataInfo))
            return 0;
        if (!m_card->WriteBinary(uint16_t(offset), data->Length(), data->Data()))
            return 0;
        // Writing the data has moved the selection to the data file, and WriteRecord works on the
        // selected file. Without this step the record would not go to the directory.
        if (!m_card->SelectFile(directory, nullptr))
            return 0;
    }
    if (m_card->WriteRecord(record, length, bytes.data(), 0) != 1) {
        m_card->Log("TokenCertificateClass::SaveToCard() - Exit: ERROR (WriteRecord)");
        return 0;
    }
    m_card->Log("TokenCertificateClass::SaveToCard() - Exit: OK");
    return 1;
}

int TokenCertificateClass::ClearRecord(uint8_t record, const uint8_t* directory)
{
    // The load makes sure that there is a record to clear: an empty one gives 0. It also
    // overwrites this object's fields with those of the cleared record, which tells the caller
    // where the data was. The data itself is not erased.
    if (LoadFromCard(directory, record, 0, nullptr) != 1)
        return 0;
    return ZeroRecord(m_card, directory, record);
}

// The blob is four parts in fixed order, each behind a two-byte length with the low byte first,
// unlike the big-endian numbers of the records. The outputs are released before the blob is read,
// so none of them may be the blob itself.
int TokenCertificateClass::SplitCertificateData(const DataObjectType& blob, DataObjectType* value,
    DataObjectType* issuer, DataObjectType* serial, DataObjectType* subject)
{
    DataObjectType* parts[] = {value, issuer, serial, subject};
    for (DataObjectType* part : parts)
        part->Release();
    const uint8_t* bytes = blob.Data();
    const size_t length = blob.Length();
    size_t at = 0;
    // Starts with the 8 bytes of the four length fields, while at counts only those really passed.
    // The two meet only if all four parts were found. Lengths 3, 0, 1 and 2 end with both at 14; a
    // blob that stops after the first two has at 7 and total 11 and is rejected.
    size_t total = 8;
    for (DataObjectType* part : parts) {
        if (bytes == nullptr || at + 2 > length)
            break;
        const size_t partLength = size_t(bytes[at] | bytes[at + 1] << 8);
        if (at + 2 + partLength > length)
            break;
        part->Assign(partLength, bytes + at + 2);
        at += 2 + partLength;
        total += partLength;
    }
    // Comparing with length as well rejects trailing bytes behind the fourth part.
    if (at == length && total == length && bytes != nullptr)
        return 1;
    for (DataObjectType* part : parts)
        part->Release();
    return 0;
}

// The counterpart of SplitCertificateData. A part of 300 bytes gets the prefix 2C 01; one of 65536
// bytes or more does not fit the prefix and gives 0. The blob is assigned only at the end, so it
// keeps its old content on failure.
int TokenCertificateClass::MergeCertificateData(DataObjectType* blob, const DataObjectType& value,
    const DataObjectType& issuer, const DataObjectType& serial, const DataObjectType& subject)
{
    const DataObjectType* parts[] = {&value, &issuer, &serial, &subject};
    std::vector<uint8_t> bytes;
    for (const DataObjectType* part : parts) {
        if (part->Length() >= 0x10000)
            return 0;
        bytes.push_back(static_cast<uint8_t>(part->Length()));
        bytes.push_back(static_cast<uint8_t>(part->Length() >> 8));
        if (part->Length() > 0)
            bytes.insert(bytes.end(), part->Data(), part->Data() + part->Length());
    }
    blob->Assign(bytes.size(), bytes.data());
    return 1;
}

int TokenKeyClass::Decode(const uint8_t* bytes, size_t length)
{
    m_loaded = false;
    Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
    // The two elements with tag 04 differ only by position: the id comes before the usage, the EC
    // parameters after it.
    Tlv key[] = {Leaf(0x04), Leaf(0x03), Leaf(0x04)};
    Tlv path[] = {Leaf(0x04)};
    Tlv typeInner[] = {Node(0x30, path), Leaf(0x02)};
    Tlv typeTemplate[] = {Node(0x30, typeInner)};
    Tlv record[] = {Node(0x30, common), Node(0x30, key), Node(0xA1, typeTemplate)};
    Tlv tree[] = {Node(0x30, record)};
    std::vector<uint8_t> copy;
    const int result = DecodeTree(bytes, length, tree, copy);
    if (result != 1)
        return result;
    CopyBytes(label, common[0]);
    CopyAtMost(objectFlags, sizeof objectFlags, common[1]);
    CopyBytes(id, key[0]);
    CopyAtMost(usage, sizeof usage, key[1]);
    CopyBytes(ecParameters, key[2]);
    CopyExactly(keyFileId, 2, path[0]);
    CopyAtMost(keyLength, sizeof keyLength, typeInner[1]);
    m_loaded = true;
    return 1;
}

size_t TokenKeyClass::Encode(uint8_t* output, size_t capacity) const
{
    Tlv common[] = {Value(0x0C, label), Value(0x03, objectFlags, 2)};
    Tlv key[] = {Value(0x04, id), Value(0x03, usage, 2), Value(0x04, ecParameters)};
    Tlv path[] = {Value(0x04, keyFileId, 2)};
    Tlv typeInner[] = {Node(0x30, path), Value(0x02, keyLength, 2)};
    Tlv typeTemplate[] = {Node(0x30, typeInner)};
    const Tlv record[] = {Node(0x30, common), Node(0x30, key), Node(0xA1, typeTemplate)};
    return EncodeTree(record, 0x30, output, capacity);
}

namespace {

// Shared loader of the two key record classes, with the same results as
// TokenCertificateClass::LoadFromCard: 1, 0 for a card error, -1 for an empty record. className
// only serves the log text.
template <class Record>
int LoadDirectoryRecord(Tarn5* card, Record& content, const uint8_t* directory, uint8_t record, const char* className)
{
    Tarn5::FileInfoType info;
    const size_t recordLength = SelectRecordFile(card, directory, &info);
    if (recordLength == 0) {
        // A record length of 0 can also mean that there is no card, hence the test before logging.
        // Past this block the card is known to be present.
        if (card != nullptr)
            card->Log((std::string(className) + "::LoadFromCard() - Error, doc is 0").c_str());
        return 0;
    }
    std::vector<uint8_t> bytes(recordLength);
    if (card->ReadRecord(record, bytes.size(), bytes.data()) != 1)
        return 0;
    if (content.Decode(bytes.data(), bytes.size()) != 1) {
        card->Log((std::string(className) + "::LoadFromCard() - Exit (Record NO DATA)").c_str());
        return -1;
    }
    card->Log((std::string(className) + "::LoadFromCard() - Exit Ok").c_str());
    return 1;
}

template <class Record>
int SaveDirectoryRecord(
    Tarn5* card, const Record& content, const uint8_t* directory, uint8_t record, const char* className)
{
    if (card == nullptr)
        return 0;
    Tarn5::FileInfoType info;
    // WriteDirectoryRecord selects the directory again for its record length. This first selection
    // is there to log a failed selection apart from a failed write; content that does not fit is
    // logged as the latter.
    if (!card->SelectFile(directory, &info)) {
        card->Log((std::string(className) + "::SaveToCard() - Exit: ERROR (SelectFile Failed)").c_str());
        return 0;
    }
    if (!WriteDirectoryRecord(card, directory, record, content)) {
        card->Log((std::string(className) + "::SaveToCard() - Exit: ERROR (WriteRecord)").c_str());
        return 0;
    }
    card->Log((std::string(className) + "::SaveToCard() - Exit: OK").c_str());
    return 1;
}

} // namespace

int TokenKeyClass::LoadFromCard(const uint8_t* directory, uint8_t record)
{
    m_loaded = false;
    const int result = LoadDirectoryRecord(m_card, *this, directory, record, "TokenKeyClass");
    // The number is taken over only after a successful load, so it keeps naming the last record
    // really read. TokenObjectAttributes publishes it as CKA_KEY_ID.
    if (result == 1)
        recordNumber = record;
    return result;
}

int TokenKeyClass::SaveToCard(const uint8_t* directory, uint8_t record)
{
    return SaveDirectoryRecord(m_card, *this, directory, record, "TokenKeyClass");
}

// Does not decode the record first, unlike the certificate version, so this object's fields stay
// as they are and clearing an empty record succeeds too.
int TokenKeyClass::ClearRecord(uint8_t record, const uint8_t* directory)
{
    return ZeroRecord(m_card, directory, record);
}

int TokenSecretKeyClass::Decode(const uint8_t* bytes, size_t length)
{
    m_loaded = false;
    Tlv common[] = {Leaf(0x0C), Leaf(0x03)};
    Tlv key[] = {Leaf(0x04), Leaf(0x03), Leaf(0x02)};
    Tlv path[] = {Leaf(0x04), Leaf(0x02)};
    // Secret keys are addressed by a file id and a one-byte index within it, where the other keys
    // have only a file id. The tree therefore has a second path element and no key length.
    Tlv typeInner[] = {Node(0x30, path)};
    Tlv typeTemplate[] = {Node(0x30, typeInner)};
    Tlv record[] = {Node(0x30, common), Node(0x30, key), Node(0xA1, typeTemplate)};
    Tlv tree[] = {Node(0x30, record)};
    std::vector<uint8_t> copy;
    const int result = DecodeTree(bytes, length, tree, copy);
    if (result != 1)
        return result;
    CopyBytes(label, common[0]);
    CopyAtMost(objectFlags, sizeof objectFlags, common[1]);
    CopyBytes(id, key[0]);
    CopyAtMost(usage, sizeof usage, key[1]);
    CopyAtMost(algorithm, sizeof algorithm, key[2]);
    CopyExactly(keyFileId, 2, path[0]);
    CopyExactly(&keyIndex, 1, path[1]);
    m_loaded = true;
    return 1;
}

size_t TokenSecretKeyClass::Encode(uint8_t* output, size_t capacity) const
{
    Tlv common[] = {Value(0x0C, label), Value(0x03, objectFlags, 2)};
    // Widths differ from TokenKeyClass: usage has a third byte, which carries the derive bit, and
    // the algorithm takes four bytes, the first being the code that SecretKeyTypeOfAlgorithm looks
    // up.
    Tlv key[] = {Value(0x04, id), Value(0x03, usage, 3), Value(0x02, algorithm, 4)};
    Tlv path[] = {Value(0x04, keyFileId, 2), Value(0x02, &keyIndex, 1)};
    Tlv typeInner[] = {Node(0x30, path)};
    Tlv typeTemplate[] = {Node(0x30, typeInner)};
    const Tlv record[] = {Node(0x30, common), Node(0x30, key), Node(0xA1, typeTemplate)};
    return EncodeTree(record, 0x30, output, capacity);
}

// The record number is not kept in the object here; the caller must remember it and pass it to
// AddSecretKey.
int TokenSecretKeyClass::LoadFromCard(const uint8_t* directory, uint8_t record)
{
    m_loaded = false;
    return LoadDirectoryRecord(m_card, *this, directory, record, "TokenSecretKeyClass");
}

int TokenSecretKeyClass::SaveToCard(const uint8_t* directory, uint8_t record)
{
    return SaveDirectoryRecord(m_card, *this, directory, record, "TokenSecretKeyClass");
}
