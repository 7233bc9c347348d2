/*
 * Models the card as a tree of files and builds ready-made card contents from it. A CardFile owns
 * its children and points back to its parent, so the plain pointers from Child and AddChild stay
 * good until that file is removed. FromFcp turns the data of CREATE FILE into a zero-filled file,
 * and Fcp writes a file's description with the same tags. Lyx lays down a complete token, Fips
 * starts from that result and replaces keys, access conditions and security environments, and
 * ApplyVariant alters an image already built. Records have to keep the file's recordLength,
 * because AllocatedSize computes with it.
 */
#include "CardFiles.h"

#include "CardCrypto.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

// Counts contents only, not headers, through the whole subtree. Records count at full length even
// when empty: ten records of 164 bytes take 1640.
size_t CardFile::AllocatedSize() const
{
    size_t size = data.size() + records.size() * recordLength;
    for (const auto& child : children)
        size += child->AllocatedSize();
    return size;
}

// Looks at direct children only, not deeper, and returns the first match. The tree keeps
// ownership.
CardFile* CardFile::Child(uint16_t id) const
{
    for (const auto& child : children) {
        if (child->fid == id)
            return child.get();
    }
    return nullptr;
}

// Takes ownership and links the file to this one. The pointer returned survives later additions,
// since the vector moves the unique_ptr and not the file; the image builders below depend on that.
CardFile* CardFile::AddChild(std::unique_ptr<CardFile> file)
{
    file->parent = this;
    children.push_back(std::move(file));
    return children.back().get();
}

// Erasing destroys the file with its whole subtree, so pointers into it are dead afterwards. False
// means it was not a direct child.
bool CardFile::RemoveChild(const CardFile* file)
{
    const auto it = std::find_if(children.begin(), children.end(), [file](const auto& c) { return c.get() == file; });
    if (it == children.end())
        return false;
    children.erase(it);
    return true;
}

// The body is collected first because its length goes in front of it. A transparent file with 8
// bytes of sac has a body of 10 + 10 + 8 = 28 bytes, so the template starts 62 1C.
Bytes CardFile::Fcp() const
{
    Bytes body{0x83, 0x02, uint8_t(fid >> 8), uint8_t(fid), 0x88, 0x01, sfi, 0x8A, 0x01, lcsi};
    body.push_back(0x8C);
    body.push_back(uint8_t(sac.size()));
    body.insert(body.end(), sac.begin(), sac.end());
    if (IsTransparent()) {
        // The size takes two bytes, high byte first: 121 is written as 80 02 00 79.
        const size_t size = data.size();
        body.insert(body.end(), {0x82, 0x02, fdb, 0x00, 0x80, 0x02, uint8_t(size >> 8), uint8_t(size)});
    } else if (IsDf()) {
        body.insert(body.end(), {0x82, 0x02, fdb, 0x00, 0x8D, 0x02, uint8_t(seFid >> 8), uint8_t(seFid)});
        if (!expandedSac.empty()) {
            body.push_back(0xAB);
            body.push_back(uint8_t(expandedSac.size()));
            body.insert(body.end(), expandedSac.begin(), expandedSac.end());
        }
        if (!name.empty()) {
            body.push_back(0x84);
            body.push_back(uint8_t(name.size()));
            body.insert(body.end(), name.begin(), name.end());
        }
    } else {
        // Record length and record count sit at offsets 3 and 5 of the value, where FromFcp reads
        // them.
        body.insert(body.end(), {0x82, 0x06, fdb, 0x00, 0x00, recordLength, 0x00, uint8_t(records.size())});
    }
    Bytes fcp{0x62, uint8_t(body.size())};
    fcp.reserve(2 + body.size()); // growing first keeps g++ 12's -Warray-bounds quiet at -O2
    fcp.insert(fcp.end(), body.begin(), body.end());
    return fcp;
}

std::unique_ptr<CardFile> CardFile::FromFcp(const Bytes& fcp)
{
    // The template may be shorter than the buffer but not longer. Bytes after it are ignored.
    if (fcp.size() < 2 || fcp[0] != 0x62 || fcp[1] + 2u > fcp.size())
        return nullptr;
    auto file = std::make_unique<CardFile>();
    bool haveFid = false;
    bool haveFdb = false;
    // Size and record count are held back until the loop ends, because tag 80 may come before tag
    // 82 and the file type decides which of them is used.
    size_t size = 0;
    uint8_t recordCount = 0;
    size_t position = 2;
    const size_t end = 2 + fcp[1];
    // A tag and its length byte must both fit; a single byte left over ends the loop without an
    // error.
    while (position + 2 <= end) {
        const uint8_t tag = fcp[position];
        const size_t length = fcp[position + 1];
        // Checked before the value is copied, so that a length running past the template gives
        // null and not a read beyond it.
        if (position + 2 + length > end)
            return nullptr;
        const Bytes value(fcp.begin() + long(position + 2), fcp.begin() + long(position + 2 + length));
        switch (tag) {
        case 0x83:
            // A value of the wrong length is skipped. For the identifier that leads to null at the
            // end; other fields keep their defaults.
            if (length == 2) {
                file->fid = uint16_t(value[0] << 8 | value[1]);
                haveFid = true;
            }
            break;
        case 0x88:
            if (length == 1)
                file->sfi = value[0];
            break;
        case 0x8C:
            file->sac = value;
            break;
        case 0xAB:
            file->expandedSac = value;
            break;
        case 0x84:
            file->name = value;
            break;
        case 0x8D:
            if (length == 2)
                file->seFid = uint16_t(value[0] << 8 | value[1]);
            break;
        case 0x80:
            if (length == 2)
                size = size_t(value[0] << 8 | value[1]);
            break;
        case 0x82:
            // The first byte alone gives the file type. Only the six-byte form also carries the
            // record layout.
            if (length >= 1) {
                file->fdb = value[0];
                haveFdb = true;
            }
            if (length == 6) {
                file->recordLength = value[3];
                recordCount = value[5];
            }
            break;
        default:
            break;
        }
        position += 2 + length;
    }
    // Without an identifier the file could not be found again, and without a descriptor its kind
    // would be unknown.
    if (!haveFid || !haveFdb)
        return nullptr;
    file->lcsi = 0x01; // a new file is in its creation state
    // Contents start as zeros at their full size. A DF gets neither data nor records.
    if (file->IsTransparent())
        file->data.assign(size, 0);
    else if (file->IsRecordFile())
        file->records.assign(recordCount, Bytes(file->recordLength, 0));
    return file;
}

size_t CardImage::UsedMemory() const
{
    return mf ? mf->AllocatedSize() : 0;
}

CardImage CardImage::Blank(const Bytes& serial)
{
    CardImage image;
    image.serial = serial;
    return image;
}

namespace {

// Files built here start in state 05, activated, unlike those from FromFcp, which start in 01.
std::unique_ptr<CardFile> Df(uint16_t fid, uint8_t fdb, uint16_t seFid, Bytes sac, Bytes name = {})
{
    auto file = std::make_unique<CardFile>();
    file->fid = fid;
    file->fdb = fdb;
    file->seFid = seFid;
    file->sac = std::move(sac);
    file->name = std::move(name);
    file->lcsi = 0x05;
    return file;
}

// The descriptor decides which sizes count: a transparent file uses `size` and no records, while a
// record file ignores `size`.
std::unique_ptr<CardFile> Ef(
    uint16_t fid, uint8_t fdb, uint8_t sfi, Bytes sac, uint8_t recordLength, uint8_t recordCount, size_t size = 0)
{
    auto file = std::make_unique<CardFile>();
    file->fid = fid;
    file->fdb = fdb;
    file->sfi = sfi;
    file->sac = std::move(sac);
    file->lcsi = 0x05;
    file->recordLength = recordLength;
    if (file->IsTransparent())
        file->data.assign(size, 0);
    else
        file->records.assign(recordCount, Bytes(recordLength, 0));
    return file;
}

Bytes PinRecord(uint8_t id, const Bytes& pin, uint8_t length)
{
    // The header is the identifier, the tries and the PIN length. The low half of 0x33 is the
    // tries left, which the user-blocked variant clears.
    Bytes record{id, 0x33, uint8_t(pin.size())};
    record.reserve(std::max<size_t>(length, 3 + pin.size()));
    record.insert(record.end(), pin.begin(), pin.end());
    // Zeros fill the record to its length; a record of 45 has room for 42 PIN bytes after the
    // header.
    record.resize(length, 0);
    return record;
}

// Tag 80 carries the number of the environment, and the templates follow it. The 48 bytes leave 45
// for them; secure messaging plus one authentication template needs 22 + 8 = 30.
Bytes SeRecord(uint8_t number, Bytes templates)
{
    Bytes record{0x80, 0x01, number};
    record.reserve(std::max<size_t>(48, 3 + templates.size()));
    record.insert(record.end(), templates.begin(), templates.end());
    record.resize(48, 0);
    return record;
}

// The PIN templates differ only in the reference, 01 for the SO and 81 for the user. The SO's key
// template differs from the SO's PIN template only in its last byte, 80 instead of 08.
const Bytes kPinTemplateSo{0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x08};
const Bytes kPinTemplateUser{0xA4, 0x06, 0x83, 0x01, 0x81, 0x95, 0x01, 0x08};
const Bytes kKeyTemplateSo{0xA4, 0x06, 0x83, 0x01, 0x01, 0x95, 0x01, 0x80};

// Secure messaging (checksum and confidentiality, command and response) under the key given.
Bytes SmTemplates(uint8_t key)
{
    // B4 is the checksum template and B8 the confidentiality template, both naming the same key.
    return {0xB4, 0x09, 0x83, 0x01, key, 0x95, 0x01, 0x30, 0x80, 0x01, 0x1D, 0xB8, 0x09, 0x83, 0x01, key, 0x95, 0x01,
        0x30, 0x80, 0x01, 0x15};
}

Bytes KeyRecord(uint8_t id, uint8_t counter, const Bytes& key, uint8_t length)
{
    // Six header bytes come before the key, with the counter byte fifth. A 24-byte key fills 30 of
    // the 38 bytes used below, and the rest stays zero.
    Bytes record{id, 0x03, 0xFF, 0xFF, counter, 0x24};
    record.reserve(std::max<size_t>(length, 6 + key.size()));
    record.insert(record.end(), key.begin(), key.end());
    record.resize(length, 0);
    return record;
}

// Values up to 127 bytes get one length byte, and from 128 on 81 goes before it: 130 bytes are
// written as 81 82. A value must stay below 256 bytes, since no longer form is written.
Bytes Der(uint8_t tag, const Bytes& value)
{
    Bytes out;
    out.reserve(value.size() + 3);
    out.push_back(tag);
    if (value.size() >= 0x80)
        out.push_back(0x81);
    out.push_back(uint8_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    size_t total = 0;
    for (const Bytes& part : parts)
        total += part.size();
    Bytes out;
    out.reserve(total);
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The result has exactly `width` bytes: longer text is cut and shorter text filled with spaces.
// That keeps the size of the DER objects independent of the text.
Bytes Padded(const char* text, size_t width)
{
    const size_t length = std::min(width, std::strlen(text));
    Bytes out;
    out.reserve(width);
    out.insert(out.end(), text, text + length);
    out.insert(out.end(), width - length, uint8_t(' '));
    return out;
}

// The token information and PIN objects as the card's personalisation writes them (PKCS #15 DER).
Bytes TokenInfoContent()
{
    // The fields add up to 82 bytes, so the object has 84 with its header and fits the 121-byte
    // file that Lyx gives it.
    return Der(0x30,
        Concat({Der(0x02, {0x01}), Der(0x04, {0x00, 0x00, 0x01, 0x08}), Der(0x03, {0x05, 0x20}),
            Der(0x0C, Padded("Kyv Labs", 31)), Der(0xA0, Der(0x0C, Padded("Varnel Test Token", 32)))}));
}

Bytes PinObjectRecord(const char* label, uint8_t authId, size_t storedLength, uint8_t retryLimit, uint8_t minLength = 4,
    uint8_t maxLength = 20)
{
    // The elements have fixed sizes, the label being forced to two characters, so the finished
    // object is 61 bytes for any arguments and fits a 130-byte record.
    const Bytes attributes = Der(0x30,
        Concat({Der(0x03, {0x07, 0xCB, 0x80}), Der(0x0A, {0x01}), Der(0x02, {minLength}),
            Der(0x02, {uint8_t(storedLength)}), Der(0x02, {maxLength}), Der(0xA0, {0x02, 0x01, retryLimit}),
            Der(0x04, {0x00}), Der(0x18, Padded("2000010100000", 13))}));
    return Der(0x30,
        Concat({Der(0x30, Concat({Der(0x0C, Padded(label, 2)), Der(0x03, {0x07, 0x80})})),
            Der(0x30, Der(0x03, {authId})), Der(0xA1, attributes)}));
}

} // namespace

// Builds the tree from the top, as each AddChild needs its parent in place. The serial must have 8
// bytes: the key derivation reads its eighth byte, and the flags record has that much room for it.
CardImage CardImage::Lyx(const Bytes& soPin, const Bytes& userPin, uint8_t fipsByte, const Bytes& serial)
{
    CardImage image;
    image.serial = serial;
    // The LYX master file stays in its creation state, as initialisation leaves it.
    image.mf = Df(0x3F00, 0x3F, 0x0003, {0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01});
    image.mf->lcsi = 0x01;
    CardFile* mf = image.mf.get();
    const Bytes pinSac{0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0xFF};
    // AddChild returns the new file, so its record can be filled at once. The helper gets the
    // file's own record length, which keeps the two equal.
    mf->AddChild(Ef(0x0001, 0x0A, 0x00, pinSac, 45, 1))->records[0] = PinRecord(0x81, soPin, 45);
    mf->AddChild(Ef(0x0002, 0x0C, 0x02, pinSac, 38, 1))->records[0]
        = KeyRecord(0x81, 0x88, CardCrypto::PersonalisedSmKey(image.serial), 38);
    mf->AddChild(Ef(0x0003, 0x1C, 0x03, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF, 0x01}, 48, 1))->records[0]
        = SeRecord(1, kPinTemplateSo);
    mf->AddChild(Ef(0x2F00, 0x01, 0x00, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}, 0, 0, 31));
    const Bytes name{'T', 'A', 'R', 'N', 'P', 'K', 'C', 'S', '-', '1', '5', 'v', '1', '.', '0', '0'};
    CardFile* pkcs15 = mf->AddChild(Df(0x4100, 0x38, 0x4103, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x03, 0x03}, name));
    pkcs15->AddChild(Ef(0x4101, 0x0A, 0x01, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0xFF}, 45, 1))->records[0]
        = PinRecord(0x81, userPin, 45);
    CardFile* se = pkcs15->AddChild(Ef(0x4103, 0x1C, 0x03, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF, 0x03}, 48, 3));
    se->records[0] = SeRecord(1, kPinTemplateSo);
    // Environment 2 is environment 3 with secure messaging added. Its key reference 01 stands for
    // the record stored as 0x81 in file 0002.
    se->records[1] = SeRecord(2, Concat({SmTemplates(0x01), kPinTemplateUser}));
    se->records[2] = SeRecord(3, kPinTemplateUser);
    const Bytes directorySac{0x7F, 0x03, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00};
    CardFile* tokenInfo
        = pkcs15->AddChild(Ef(0x5032, 0x01, 0x12, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}, 0, 0, 121));
    const Bytes tokenInfoContent = TokenInfoContent();
    // Copied over the existing zeros rather than assigned, so that the file keeps its 121 bytes.
    std::copy(tokenInfoContent.begin(), tokenInfoContent.end(), tokenInfo->data.begin());
    CardFile* odf = pkcs15->AddChild(Ef(0x5031, 0x04, 0x11, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}, 2, 7));
    const uint16_t odfEntries[] = {0x5152, 0x5151, 0x5154, 0x5153, 0x5155, 0x5156, 0x5150};
    // Each record is one file identifier, high byte first, so the first one reads 51 52.
    for (size_t i = 0; i < 7; ++i)
        odf->records[i] = {uint8_t(odfEntries[i] >> 8), uint8_t(odfEntries[i])};
    CardFile* aod = pkcs15->AddChild(Ef(0x5150, 0x04, 0x15, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x01, 0x00}, 130, 2));
    const Bytes pinObjects[]
        = {PinObjectRecord("01", 0x81, soPin.size(), 3), PinObjectRecord("02", 0x82, userPin.size(), 3)};
    // The object goes over the start of the zeroed record, which stays 130 bytes long.
    for (size_t i = 0; i < 2; ++i)
        std::copy(pinObjects[i].begin(), pinObjects[i].end(), aod->records[i].begin());
    pkcs15->AddChild(Ef(0x5151, 0x04, 0x11, directorySac, 164, 10));
    pkcs15->AddChild(Ef(0x5152, 0x04, 0x12, directorySac, 164, 10));
    pkcs15->AddChild(Ef(0x5153, 0x04, 0x13, directorySac, 164, 10));
    pkcs15->AddChild(Ef(0x5154, 0x04, 0x14, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x03, 0x00}, 105, 10));
    pkcs15->AddChild(Ef(0x5155, 0x04, 0x15, {0x7F, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00}, 130, 10));
    pkcs15->AddChild(Ef(0x5156, 0x04, 0x16, directorySac, 130, 10));
    pkcs15->AddChild(Ef(0x6401, 0x0C, 0x01, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x03, 0x03, 0xFF}, 38, 10));
    CardFile* flags
        = pkcs15->AddChild(Ef(0x4129, 0x02, 0x1D, {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00}, 157, 1));
    Bytes& record = flags->records[0];
    // Byte 0 is the layout version, which ApplyVariant changes to 4 or 2.
    record[0] = 0x01;
    record[12] = uint8_t(image.serial.size());
    // Eight bytes of serial fill offsets 13 to 20 and end just before the next field at 21.
    std::copy(image.serial.begin(), image.serial.end(), record.begin() + 13);
    record[21] = 1;
    record[24] = fipsByte;
    return image;
}

// Works by changing a finished Lyx image, so a change to Lyx shows up here too unless the lines
// below replace it.
CardImage CardImage::Fips(const Bytes& soSecret, const Bytes& userPin, const Bytes& serial)
{
    CardImage image = Lyx(soSecret, userPin, 1, serial);
    CardFile* mf = image.mf.get();
    mf->lcsi = 0x05;
    mf->sac = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01};
    // The SO proves itself with a key here, so the file with the SO PIN goes.
    mf->RemoveChild(mf->Child(0x0001));
    CardFile* keys = mf->Child(0x0002);
    keys->sac = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x42, 0xFF};
    // The SO key takes reference 1 with 3 tries, and the secure messaging key moves to 2. That is
    // why the environments below call SmTemplates with 02 where Lyx uses 01.
    keys->records = {KeyRecord(0x81, 0x33, CardCrypto::PersonalisedKey(image.serial, soSecret), 38),
        KeyRecord(0x82, 0x88, CardCrypto::PersonalisedSmKey(image.serial), 38)};
    const Bytes soAuthenticated = Concat({SmTemplates(0x02), kKeyTemplateSo});
    mf->Child(0x0003)->records = {SeRecord(1, kKeyTemplateSo), SeRecord(2, soAuthenticated)};
    CardFile* df = mf->Child(0x4100);
    df->sac = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x00, 0x00};
    df->Child(0x4101)->sac = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x42, 0xFF};
    // Five environments replace the three from Lyx: 2 and 4 are 1 and 3 with secure messaging
    // added, and 5 is secure messaging alone.
    df->Child(0x4103)->records
        = {SeRecord(1, kKeyTemplateSo), SeRecord(2, soAuthenticated), SeRecord(3, kPinTemplateUser),
            SeRecord(4, Concat({SmTemplates(0x02), kPinTemplateUser})), SeRecord(5, SmTemplates(0x02))};
    df->Child(0x6401)->sac = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x03, 0x44, 0xFF};
    CardFile* aod = df->Child(0x5150);
    // Minimum and maximum length are equal here: 24 for the SO and 8 for the user.
    const Bytes pinObjects[] = {
        PinObjectRecord("01", 0x81, soSecret.size(), 3, 24, 24), PinObjectRecord("02", 0x82, userPin.size(), 3, 8, 8)};
    for (size_t i = 0; i < 2; ++i) {
        // Zeroed first, so that nothing of the object Lyx wrote remains.
        aod->records[i].assign(aod->recordLength, 0);
        std::copy(pinObjects[i].begin(), pinObjects[i].end(), aod->records[i].begin());
    }
    return image;
}

bool CardImage::ApplyVariant(const std::string& name)
{
    // The lookups stop at the first missing file, so a blank card gets false for every name and
    // stays unchanged.
    CardFile* df = mf ? mf->Child(0x4100) : nullptr;
    CardFile* flags = df ? df->Child(0x4129) : nullptr;
    if (flags == nullptr)
        return false;
    Bytes& record = flags->records[0];
    if (name == "v4" || name == "other-layout") {
        record[0] = name == "v4" ? 0x04 : 0x02;
        wipeNeedsSo = false;
    } else if (name == "user-blocked") {
        Bytes& pin = df->Child(0x4101)->records[0];
        // Clears the tries left and keeps the upper half: 33 becomes 30.
        pin[1] = uint8_t(pin[1] & 0xF0);
    } else if (name == "dir-full" || name == "cert-bitmap-full") {
        // Certificate records as the library writes them, each naming its own data file 63nn.
        CardFile* certificates = df->Child(0x5153);
        for (size_t i = 0; i < certificates->records.size(); ++i) {
            // The entry is 28 bytes, 1A being the 26 after its header. The record number goes in
            // twice, as the identifier and as the low byte of the data file: the third record
            // holds 03 and 63 03.
            Bytes entry{0x30, 0x1A, 0x30, 0x06, 0x0C, 0x00, 0x03, 0x02, 0x00, 0x00, 0x30, 0x05, 0x04, 0x01,
                uint8_t(i + 1), 0x0C, 0x00, 0xA1, 0x09, 0x30, 0x07, 0x04, 0x02, 0x63, uint8_t(i + 1), 0x02, 0x01, 0x00};
            entry.resize(certificates->recordLength, 0);
            certificates->records[i] = entry;
        }
        // Both variants fill the ten directory records and differ in how many are marked in use,
        // 10 or 24.
        const size_t inUse = name == "dir-full" ? certificates->records.size() : 24;
        // One bit for each record, lowest bit first, from byte 32 on. Record 10 is bit 1 of byte
        // 33, so ten in use give FF 03 and 24 give FF FF FF.
        for (size_t n = 1; n <= inUse; ++n)
            record[32 + (n - 1) / 8] = uint8_t(record[32 + (n - 1) / 8] | (1u << ((n - 1) % 8)));
        // The count has to agree with the bits just set.
        record[25] = uint8_t(inUse);
    } else {
        return false;
    }
    return true;
}
