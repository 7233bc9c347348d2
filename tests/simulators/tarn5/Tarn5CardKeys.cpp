// The card's keys and cryptography: MANAGE SECURITY ENVIRONMENT, PERFORM SECURITY OPERATION
// (encipher, decipher, compute and verify digital signature, hash), GENERATE ASYMMETRIC KEY PAIR
// and the pair-wise check of keys put on the card.
#include "CardKeys.h"
#include "Tarn5Card.h"

#include <algorithm>

namespace {

// The status word as the two bytes of an answer, high byte first: 0x6A88 becomes 6A 88.
Bytes Sw(uint16_t sw)
{
    return {uint8_t(sw >> 8), uint8_t(sw)};
}

constexpr uint8_t kRsaKeyFile = 0x09;
constexpr uint8_t kEcKeyFile = 0x19;
// Usage values are matched exactly as part of the template key. A template stored under C0 is not
// found by a lookup for 80 or 40, although C0 is both bits together.
constexpr uint8_t kKeyUsage = 0xC0;
constexpr uint8_t kGeneratedPublic = 0x80;
constexpr uint8_t kGeneratedPrivate = 0x40;

// A key file starts with a five-byte header: type, size or curve, partner file identifier (high
// byte first) and a marker. A file too short for the header yields 0, which also stands for "no
// partner".
uint16_t PartnerOf(const CardFile& file)
{
    return file.data.size() >= 5 ? uint16_t(file.data[2] << 8 | file.data[3]) : 0;
}

// A range that does not fit gives an empty result instead of a partial one, so the loaders below
// can detect a truncated key by testing for emptiness.
Bytes Slice(const Bytes& data, size_t offset, size_t length)
{
    if (offset + length > data.size())
        return {};
    return Bytes(data.begin() + long(offset), data.begin() + long(offset + length));
}

// An RSA key of a key file; a private exponent takes n and e from its public partner.
bool LoadRsa(const CardFile* file, const CardFile* partner, CardKeys::RsaKey* key)
{
    if (file == nullptr || file->fdb != kRsaKeyFile || file->data.size() < 5)
        return false;
    const Bytes& data = file->data;
    // The size byte counts 16-byte units of the modulus: 16 means 256 bytes, a 2048-bit key.
    const size_t k = size_t(data[1]) * 16;
    key->type = data[0];
    switch (data[0]) {
    // Public key: 16 bytes of e, then n. Testing n is enough because e lies before it; a size byte
    // of 0 also ends up here as an empty n and is refused.
    case 0x00:
        key->e = Slice(data, 5, 16);
        key->n = Slice(data, 21, k);
        return !key->n.empty();
    // Private key in CRT form: five parts of half the modulus length each. For k = 256 they start
    // at 5, 133, 261, 389 and 517, so if the last one fits, the earlier ones do too.
    case 0x06: {
        Bytes* parts[] = {&key->p, &key->q, &key->dp, &key->dq, &key->qinv};
        for (size_t i = 0; i < 5; ++i)
            *parts[i] = Slice(data, 5 + i * k / 2, k / 2);
        return !key->qinv.empty();
    }
    // The file holds d alone, so the partner must be loadable as a public key. The nested call
    // gets no partner of its own, which ends the recursion after one level even if two such files
    // name each other.
    case 0x03: {
        key->d = Slice(data, 5, k);
        CardKeys::RsaKey publicKey;
        if (key->d.empty() || !LoadRsa(partner, nullptr, &publicKey) || publicKey.type != 0x00)
            return false;
        key->n = publicKey.n;
        key->e = publicKey.e;
        return true;
    }
    default:
        return false;
    }
}

struct EcKey {
    bool isPrivate = false;
    uint8_t curve = 0;
    Bytes value; // the point or the private value
};

// Succeeds for a complete key only. A value of zeros counts as no key, so a file with a header but
// no key material yet is refused. The coordinate length is tested separately because an unknown
// curve would still give a one-byte slice for a public key.
bool LoadEc(const CardFile* file, EcKey* key)
{
    if (file == nullptr || file->fdb != kEcKeyFile || file->data.size() < 5)
        return false;
    key->isPrivate = file->data[0] == 0x01;
    key->curve = file->data[1];
    const size_t coordinate = CardKeys::CoordinateLength(key->curve);
    key->value = Slice(file->data, 5, key->isPrivate ? coordinate : 1 + 2 * coordinate);
    return coordinate != 0 && !key->value.empty()
        && std::any_of(key->value.begin(), key->value.end(), [](uint8_t b) { return b != 0; });
}

} // namespace

// Key references resolve among the children of the current DF, so the same identifier can mean
// another file after a SELECT. 0 means no reference and gives null, which lets callers pass
// PartnerOf's result straight in.
CardFile* Tarn5Card::KeyFile(uint16_t fid) const
{
    return m_currentDf != nullptr && fid != 0 ? m_currentDf->Child(fid) : nullptr;
}

Bytes Tarn5Card::ManageSecurityEnvironment(const Apdu& apdu)
{
    if (!apdu.hasData)
        return Sw(0x6700);
    uint8_t usage = 0;
    // This pass checks that each element fits and picks up the usage from tag 95. A malformed
    // template is refused before any state changes, and FindTemplate can later walk the stored
    // bytes relying on their lengths.
    for (size_t at = 0; at + 2 <= apdu.data.size(); at += 2 + apdu.data[at + 1]) {
        if (at + 2 + apdu.data[at + 1] > apdu.data.size())
            return Sw(0x6A80);
        if (apdu.data[at] == 0x95 && apdu.data[at + 1] == 1)
            usage = apdu.data[at + 2];
    }
    // A template replaces the earlier one with the same tag and usage and leaves the others in
    // place; key generation depends on this, as it needs two B6 templates at once. For example, P2
    // = B8 with 95 01 C0 is stored under (B8, C0).
    m_mseTemplates[{apdu.p2, usage}] = apdu.data;
    // A new environment abandons a chain in progress, so data or a chaining value gathered under
    // the old key cannot run into the next operation.
    m_chained.clear();
    m_cipherIv.clear();
    return Sw(0x9000);
}

// Fields whose element is absent or has the wrong length keep their defaults in the caller's
// structure. Callers rely on this: a keyId still at -1 means that no secret key was referenced.
bool Tarn5Card::FindTemplate(uint8_t tag, uint8_t usage, SeTemplate* out) const
{
    const auto it = m_mseTemplates.find({tag, usage});
    if (it == m_mseTemplates.end())
        return false;
    const Bytes& data = it->second;
    for (size_t at = 0; at + 2 <= data.size(); at += 2 + data[at + 1]) {
        const Bytes value = Slice(data, at + 2, data[at + 1]);
        if (data[at] == 0x80 && value.size() == 1)
            out->algorithm = value[0];
        else if (data[at] == 0x81 && value.size() == 2)
            out->keyFile = uint16_t(value[0] << 8 | value[1]);
        else if (data[at] == 0x83 && value.size() == 1)
            out->keyId = value[0];
        else if (data[at] == 0x87)
            out->iv = value;
        else if (data[at] == 0x95 && value.size() == 1)
            out->usage = value[0];
    }
    return true;
}

Bytes Tarn5Card::SecurityOperation(const Apdu& apdu)
{
    const bool chained = (apdu.cla & 0x10) != 0;
    const uint16_t operation = uint16_t(apdu.p1 << 8 | apdu.p2);
    // Encipher (8480) and decipher (8084) leave before the collecting below, since a symmetric key
    // answers each chained command at once and must not have its data buffered.
    if (operation == 0x8480 || operation == 0x8084)
        return Encipher(apdu, operation == 0x8480);
    // The other operations take their data whole: chained blocks are collected first.
    m_chainedOperation = operation;
    m_chained.insert(m_chained.end(), apdu.data.begin(), apdu.data.end());
    if (chained)
        return Sw(0x9000);
    // The buffer is emptied before the operation is checked, so a refused command leaves nothing
    // behind for the next one. Errors such as a missing template show up at the last command of a
    // chain.
    const Bytes data = std::move(m_chained);
    m_chained.clear();
    switch (operation) {
    case 0x9E9A:
        return ComputeSignature(data);
    case 0x00A8:
        return VerifySignature(data);
    // The hash template is looked up under usage 0, which is what a template without a 95 element
    // is stored under.
    case 0x9080: {
        SeTemplate se;
        if (!FindTemplate(0xAA, 0x00, &se))
            return Sw(0x6985);
        if (data.empty())
            return Sw(0x6700); // the card hashes no empty message
        const Bytes digest = CardKeys::Digest(se.algorithm, data);
        return digest.empty() ? Sw(0x6A81) : WithPending(digest);
    }
    default:
        return Sw(0x6A86);
    }
}

Bytes Tarn5Card::Encipher(const Apdu& apdu, bool encrypt)
{
    SeTemplate se;
    if (!FindTemplate(0xB8, kKeyUsage, &se))
        return Sw(0x6985);
    // A secret key reference (83) takes precedence over a key file reference (81) in the same
    // template.
    if (se.keyId >= 0)
        return SymmetricBlock(se, apdu, encrypt);
    m_chainedOperation = uint16_t(apdu.p1 << 8 | apdu.p2);
    m_chained.insert(m_chained.end(), apdu.data.begin(), apdu.data.end());
    if (apdu.cla & 0x10)
        return Sw(0x9000);
    const Bytes data = std::move(m_chained);
    m_chained.clear();
    CardFile* file = KeyFile(se.keyFile);
    CardKeys::RsaKey key;
    if (se.algorithm != 0x24 || file == nullptr)
        return Sw(0x6A88);
    // The partner matters for a private key stored as d alone, which needs the public file's
    // modulus and exponent.
    if (!LoadRsa(file, KeyFile(PartnerOf(*file)), &key))
        return Sw(0x6A88);
    const bool publicKey = key.type == 0x00;
    if (encrypt != publicKey)
        return Sw(0x6985); // encipher with a public key, decipher with a private one
    if (!publicKey && !UserVerified())
        return Sw(0x6982);
    // Raw RSA takes a block exactly as long as the modulus.
    if (data.size() != size_t(file->data[1]) * 16)
        return Sw(0x6700);
    const Bytes result = encrypt ? CardKeys::RsaPublic(key, data) : CardKeys::RsaPrivate(key, data);
    return result.empty() ? Sw(0x6A80) : WithPending(result);
}

Bytes Tarn5Card::SymmetricBlock(const SeTemplate& se, const Apdu& apdu, bool encrypt)
{
    if (!UserVerified())
        return Sw(0x6982);
    CardFile* keys = m_currentDf != nullptr ? m_currentDf->Child(0x6401) : nullptr;
    if (keys == nullptr)
        return Sw(0x6A88);
    const Bytes* record = nullptr;
    // Byte 0 of a record is the key's number, byte 5 its kind, and the key itself starts at byte
    // 6. If several records carry the same number, the last one is used.
    for (const Bytes& candidate : keys->records)
        if (candidate.size() > 6 && candidate[0] == se.keyId)
            record = &candidate;
    if (record == nullptr)
        return Sw(0x6A88);
    const uint8_t code = (*record)[5];
    static const uint8_t codes[] = {0x11, 0x12, 0x14, 0x22, 0x24, 0x28};
    if (std::find(std::begin(codes), std::end(codes), code) == std::end(codes))
        return Sw(0x6A88); // an erased record holds no key
    // Key bytes by kind: 11 has 8, 12 and 22 have 16, 14 and 24 have 24, 28 has 32. The 1x kinds
    // are DES keys.
    const size_t keyLength = code == 0x11 ? 8 : code == 0x12 || code == 0x22 ? 16 : code == 0x28 ? 32 : 24;
    const bool desKey = code == 0x11 || code == 0x12 || code == 0x14;
    const bool desAlgorithm = se.algorithm >= 0x10 && se.algorithm <= 0x13;
    // Algorithms 10 to 13 go with DES keys, 14 and 15 with the others; a mismatch is answered like
    // a missing key. The size test must precede the copy of the key below, which would otherwise
    // read past the record.
    if (se.algorithm < 0x10 || se.algorithm > 0x15 || desKey != desAlgorithm || record->size() < 6 + keyLength)
        return Sw(0x6A88);
    const bool cbc = (se.algorithm & 0x01) != 0;
    // The template's IV starts a chain. Later commands of the chain find m_cipherIv filled and
    // continue from it.
    if (cbc && m_cipherIv.empty())
        m_cipherIv = se.iv;
    const Bytes key(record->begin() + 6, record->begin() + long(6 + keyLength));
    const Bytes out = CardKeys::Cipher(desKey, cbc, key, &m_cipherIv, apdu.data, encrypt);
    // The last command of a chain drops the chaining value, so the next operation starts from the
    // template's IV again.
    if (!(apdu.cla & 0x10))
        m_cipherIv.clear();
    return out.empty() ? Sw(0x6A80) : WithPending(out);
}

Bytes Tarn5Card::ComputeSignature(const Bytes& data)
{
    SeTemplate se;
    if (!FindTemplate(0xB6, kKeyUsage, &se))
        return Sw(0x6985);
    CardFile* file = KeyFile(se.keyFile);
    if (file == nullptr)
        return Sw(0x6A88);
    if (!UserVerified())
        return Sw(0x6982);
    // The EC branch signs the data as received, without the DigestInfo and padding used for RSA.
    if (se.algorithm == 0x40) {
        EcKey key;
        if (!LoadEc(file, &key) || !key.isPrivate)
            return Sw(0x6A88);
        const Bytes signature = CardKeys::EcdsaSign(key.curve, key.value, data);
        return signature.empty() ? Sw(0x6A80) : WithPending(signature);
    }
    if (se.algorithm != 0x20)
        return Sw(0x6A81); // PSS and other schemes are not on this card
    CardKeys::RsaKey key;
    // Both private forms are accepted, CRT parts (06) and d alone (03); a public key cannot sign.
    if (!LoadRsa(file, KeyFile(PartnerOf(*file)), &key) || key.type == 0x00)
        return Sw(0x6A88);
    // A bare SHA digest is signed inside its DigestInfo, anything else as given.
    const size_t k = size_t(file->data[1]) * 16;
    const Bytes block = CardKeys::Pkcs1Type1(CardKeys::WithDigestInfo(data), k);
    const Bytes signature = block.empty() ? Bytes{} : CardKeys::RsaPrivate(key, block);
    return signature.empty() ? Sw(0x6A80) : WithPending(signature);
}

// Needs no user PIN, since it works with public keys. A wrong signature gives 6300, while
// malformed elements give 6A80 and a missing key, signature or hash gives 6A88.
Bytes Tarn5Card::VerifySignature(const Bytes& data)
{
    SeTemplate se;
    if (!FindTemplate(0xB6, kKeyUsage, &se))
        return Sw(0x6985);
    // 9E elements (one-byte lengths) carry the signature in parts, 9A the hash.
    Bytes signature, hash;
    for (size_t at = 0; at < data.size();) {
        if (at + 2 > data.size() || at + 2 + data[at + 1] > data.size())
            return Sw(0x6A80);
        const Bytes value = Slice(data, at + 2, data[at + 1]);
        // A one-byte length reaches 255, so the 256-byte signature of a 2048-bit key must come in
        // at least two 9E elements, which are joined in order. A repeated 9A replaces the earlier
        // hash.
        if (data[at] == 0x9E)
            signature.insert(signature.end(), value.begin(), value.end());
        else if (data[at] == 0x9A)
            hash = value;
        else
            return Sw(0x6A80);
        at += 2 + value.size();
    }
    CardFile* file = KeyFile(se.keyFile);
    if (file == nullptr || signature.empty() || hash.empty())
        return Sw(0x6A88);
    if (se.algorithm == 0x41) {
        EcKey key;
        if (!LoadEc(file, &key) || key.isPrivate)
            return Sw(0x6A88);
        return Sw(CardKeys::EcdsaVerify(key.curve, key.value, hash, signature) ? 0x9000 : 0x6300);
    }
    CardKeys::RsaKey key;
    if (se.algorithm != 0x21 || !LoadRsa(file, nullptr, &key) || key.type != 0x00)
        return Sw(0x6A88);
    Bytes payload;
    const Bytes block = CardKeys::RsaPublic(key, signature);
    // The expected payload is built with the same WithDigestInfo call as in ComputeSignature, so a
    // bare digest and other data are treated alike on both sides.
    const bool valid
        = !block.empty() && CardKeys::Pkcs1Type1Payload(block, &payload) && payload == CardKeys::WithDigestInfo(hash);
    return Sw(valid ? 0x9000 : 0x6300);
}

Bytes Tarn5Card::GenerateKeyPair(const Apdu& apdu)
{
    SeTemplate publicSe, privateSe;
    if (!FindTemplate(0xB6, kGeneratedPublic, &publicSe) || !FindTemplate(0xB6, kGeneratedPrivate, &privateSe))
        return Sw(0x6985);
    CardFile* publicFile = KeyFile(publicSe.keyFile);
    CardFile* privateFile = KeyFile(privateSe.keyFile);
    // Two references to one file are refused because the private key would overwrite the public
    // one.
    if (publicFile == nullptr || privateFile == nullptr || publicFile == privateFile)
        return Sw(0x6A88);
    if (!UserVerified())
        return Sw(0x6982);
    // Each file's header names the other file as partner, which is how LoadRsa and PairMatches
    // find the pair again. The last byte, 03, is the marker PairMatches requires before it
    // compares RSA keys.
    auto header = [](uint8_t type, uint8_t size, uint16_t partner) {
        return Bytes{type, size, uint8_t(partner >> 8), uint8_t(partner), 0x03};
    };
    // The file keeps its size: a shorter key is followed by zeros, so no bytes of a previous
    // longer key remain. Content that does not fit leaves the file untouched.
    auto store = [](CardFile* file, Bytes content) {
        if (content.size() > file->data.size())
            return false;
        std::fill(file->data.begin(), file->data.end(), 0);
        std::copy(content.begin(), content.end(), file->data.begin());
        return true;
    };
    Bytes publicContent, privateContent;
    // RSA request: size in units of 128 bits, a 06 byte, then 16 bytes of public exponent. A first
    // byte of 0x10 means 2048 bits, so k is 256 and the header's size byte is 16 again.
    if (apdu.data.size() == 18) {
        const unsigned bits = unsigned(apdu.data[0]) * 128;
        if (publicSe.algorithm != 0x22 || privateSe.algorithm != 0x22 || apdu.data[1] != 0x06 || bits < 512
            || bits > 4096 || publicFile->fdb != kRsaKeyFile || privateFile->fdb != kRsaKeyFile)
            return Sw(0x6A80);
        const size_t k = bits / 8;
        CardKeys::RsaKey key;
        const bool shortModulus = m_shortModuli > 0;
        if (shortModulus)
            --m_shortModuli;
        // A short modulus has one bit less but the same byte length k, so the file layout does not
        // change.
        if (!CardKeys::GenerateRsa(
                shortModulus ? bits - 1 : bits, k, Bytes(apdu.data.begin() + 2, apdu.data.end()), &key))
            return Sw(0x6A80);
        publicContent = header(0x00, uint8_t(k / 16), privateFile->fid);
        publicContent.insert(publicContent.end(), key.e.begin(), key.e.end());
        publicContent.insert(publicContent.end(), key.n.begin(), key.n.end());
        privateContent = header(0x06, uint8_t(k / 16), publicFile->fid);
        for (const Bytes* part : {&key.p, &key.q, &key.dp, &key.dq, &key.qinv})
            privateContent.insert(privateContent.end(), part->begin(), part->end());
    } else if (apdu.data.size() == 1) {
        const uint8_t curve = apdu.data[0];
        Bytes point, value;
        // GenerateEc comes last in the condition, so a key is generated once the algorithm and
        // both file types have been accepted.
        if (publicSe.algorithm != 0x42 || privateSe.algorithm != 0x42 || publicFile->fdb != kEcKeyFile
            || privateFile->fdb != kEcKeyFile || !CardKeys::GenerateEc(curve, &point, &value))
            return Sw(0x6A80);
        publicContent = header(0x00, curve, privateFile->fid);
        publicContent.insert(publicContent.end(), point.begin(), point.end());
        privateContent = header(0x01, curve, publicFile->fid);
        privateContent.insert(privateContent.end(), value.begin(), value.end());
    } else {
        return Sw(0x6700);
    }
    if (!store(publicFile, publicContent) || !store(privateFile, privateContent))
        return Sw(0x6A84);
    return Sw(0x9000);
}

// False means that the two keys contradict each other. A missing or incomplete partner gives true,
// so the first half of a pair can be written before the second. The partner is sought beside the
// written file, whatever the current DF is.
bool Tarn5Card::PairMatches(const CardFile* written) const
{
    const CardFile* partner = written->parent != nullptr ? written->parent->Child(PartnerOf(*written)) : nullptr;
    if (partner == nullptr || PartnerOf(*written) == 0)
        return true;
    if (written->fdb == kEcKeyFile) {
        EcKey a, b;
        // Only two complete keys can be compared.
        if (!LoadEc(written, &a) || !LoadEc(partner, &b))
            return true;
        if (a.isPrivate == b.isPrivate || a.curve != b.curve)
            return false;
        const EcKey& privateKey = a.isPrivate ? a : b;
        const EcKey& publicKey = a.isPrivate ? b : a;
        return CardKeys::EcPublicPoint(privateKey.curve, privateKey.value) == publicKey.value;
    }
    // RSA keys are compared once both headers carry the 03 marker; until then the pair counts as
    // unfinished.
    if (written->data[4] != 0x03 || partner->data.size() < 5 || partner->data[4] != 0x03)
        return true;
    if (partner->fdb != kRsaKeyFile)
        return false;
    // If the written file is not the public half, the partner is taken to be, and the check below
    // confirms it. Two public keys fail on the private key's type, two private ones on the public
    // file's.
    const CardFile* publicFile = written->data[0] == 0x00 ? written : partner;
    const CardFile* privateFile = written->data[0] == 0x00 ? partner : written;
    CardKeys::RsaKey publicKey, privateKey;
    if (publicFile->data[0] != 0x00 || !LoadRsa(publicFile, nullptr, &publicKey)
        || !LoadRsa(privateFile, publicFile, &privateKey) || privateKey.type == 0x00)
        return false;
    // The pair is proven by a round trip: what the public key enciphers, the private key must
    // restore. The probe's leading zero byte keeps it below a modulus that starts with a non-zero
    // byte. For 256 bytes, 5A sits at index 128 and 02 at index 255.
    Bytes probe(publicKey.n.size(), 0);
    probe.back() = 0x02;
    probe[probe.size() / 2] = 0x5A;
    const Bytes cipher = CardKeys::RsaPublic(publicKey, probe);
    return !cipher.empty() && CardKeys::RsaPrivate(privateKey, cipher) == probe;
}
