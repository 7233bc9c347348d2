// Request bytes of clientPIN, credential management and bio enrolment, and their answer parsers.
#include "Communication/BioEnrollment.h"
#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"
#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"

#include <openssl/hmac.h>

#include <gtest/gtest.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Serves both as the peer key from which the fixture derives its shared secrets and as the
// platform key inside requests. Each coordinate is 64 hex digits, so 32 bytes, and the fixed
// offsets in GoldenRequests depend on that length.
KeyAgreement validPoint()
{
    KeyAgreement key;
    key.keyX = hexToBytes("FFBCC4388111571AFFF30BB5D9A2392FB9298535A499601167A5CF2308123A84");
    key.keyY = hexToBytes("A25FD6A508E3B0409360E824DA16ECED5F6F85F0C9218150BC2129628CA2D687");
    return key;
}

// Parsers get these bytes directly, with no status byte in front.
Bytes cbor(const CborValue& value)
{
    return encodeCbor(value, false);
}

// HMAC-SHA-256 written out here, independent of SSecret.
Bytes hmac(const SecretBytes& key, const Bytes& message)
{
    Bytes out(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &length);
    return out;
}

// The value under key in a request's CBOR map (the byte after the command byte onwards).
CborValue field(const Bytes& request, uint64_t key)
{
    const auto map = decodeCbor(Bytes(request.begin() + 1, request.end()));
    EXPECT_TRUE(map);
    const CborValue* value = map ? map->find(CborValue(key)) : nullptr;
    // The pointer leads into the local map, so the value is copied out before the map goes away.
    return value ? *value : CborValue();
}

// gtest builds a new fixture for each TEST_F, so no test sees secrets or a token changed by
// another.
struct WithSecret : ::testing::Test {
    std::shared_ptr<const SSecret> two = SSecret::create(validPoint(), PinProtocol::two);
    std::shared_ptr<const SSecret> one = SSecret::create(validPoint(), PinProtocol::one);
    // The same token goes to the request builders and to hmac() above, which lets the two MACs be
    // compared.
    SecretBytes token = SecretBytes(Bytes(32, 0x5C));
};

} // namespace

TEST(PinCommand, GoldenRequests)
{
    // 06 is the command, A2 a map of two entries: key 1 holds the protocol and key 2 the
    // subcommand, here both 1.
    EXPECT_EQ(hexString(PinCommand::getPINRetries(PinProtocol::one)), "06A201010201");
    EXPECT_EQ(hexString(PinCommand::getKeyAgreement(PinProtocol::two)), "06A201020202");
    KeyAgreement platform = validPoint();
    const Bytes request = PinCommand::getPinUvAuthTokenUsingPinWithPermissions(
        PinProtocol::two, platform, Bytes(32, 0xAA), Permission::BioEnrollment);
    // {1: 2, 2: 9, 3: COSE key in the order 1, 3, -1, -2, -3 with -25 negative, 6: hash, 9: 8}
    EXPECT_EQ(hexString(Bytes(request.begin(), request.begin() + 18)), "06A50102020903A501020338182001215820");
    // The 32 bytes of X are stepped over, from offset 18 to 50. There 22 is key -3 and 58 20 opens
    // the 32-byte string of Y.
    EXPECT_EQ(hexString(Bytes(request.begin() + 18 + 32, request.begin() + 18 + 32 + 3)), "225820");
    // The tail is 3 bytes of key and string header, 32 bytes of 0xAA and the 2 bytes 09 08, which
    // makes 37.
    EXPECT_EQ(hexString(Bytes(request.end() - 37, request.end())), "065820" + std::string(64, 'A') + "0908");
    EXPECT_EQ(field(PinCommand::getPinToken(PinProtocol::one, platform, Bytes(16, 1)), 2), CborValue(5));
    // The plain token request has subcommand 5 and carries no permissions, so key 9 must be
    // missing.
    EXPECT_FALSE(field(PinCommand::getPinToken(PinProtocol::one, platform, Bytes(16, 1)), 9).unsignedValue());
    const Bytes uv = PinCommand::getPinUvAuthTokenUsingUvWithPermissions(
        PinProtocol::one, platform, Permission::CredentialManagement, "rp.example");
    EXPECT_EQ(field(uv, 2), CborValue(6));
    EXPECT_EQ(field(uv, 9), CborValue(4));
    EXPECT_EQ(field(uv, 10), CborValue("rp.example"));
}

TEST(PinResponse, Parsers)
{
    uint64_t pin = 0;
    uint64_t uv = 0;
    EXPECT_TRUE(PinResponse::parseCborPinGetRetries(cbor(CborValue::Map{{3, 8}, {4, true}}), pin, uv));
    EXPECT_EQ(pin, 8u);
    // 11 is a value the next answer does not contain. It has to survive, because an answer without
    // key 3 leaves pin as it was.
    pin = 11;
    EXPECT_TRUE(PinResponse::parseCborPinGetRetries(cbor(CborValue::Map{{5, 2}}), pin, uv));
    EXPECT_EQ(pin, 11u);
    EXPECT_EQ(uv, 2u);
    // Keys that count below zero, or answer 0 after a reset: none left, never a wrapped count.
    EXPECT_TRUE(PinResponse::parseCborPinGetRetries(cbor(CborValue::Map{{3, -1}, {5, -3}}), pin, uv));
    EXPECT_EQ(pin, 0u);
    EXPECT_EQ(uv, 0u);
    // pin is already 0 from the check before, so it is set to 11 again to prove that the 0 is read
    // from the answer.
    pin = 11;
    EXPECT_TRUE(PinResponse::parseCborPinGetRetries(cbor(CborValue::Map{{3, 0}}), pin, uv));
    EXPECT_EQ(pin, 0u);

    // Key -3 stands last on purpose: withoutY below is made by dropping the final entry.
    const CborValue::Map cose{{1, 2}, {3, -7}, {-1, 1}, {-2, Bytes(32, 1)}, {-3, Bytes(32, 2)}};
    const auto key = PinResponse::parseCborPinGetKeyAgreement(cbor(CborValue::Map{{1, cose}}));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algorithm, -7);
    EXPECT_EQ(key->keyY, Bytes(32, 2));
    EXPECT_EQ(PinResponse::parseCborPinGetPinToken(cbor(CborValue::Map{{2, Bytes(32, 9)}})), Bytes(32, 9));

    CborValue::Map withoutY = cose;
    withoutY.pop_back();
    // The capture spans four refused answers: text for a number, a key lacking Y, text for a byte
    // string, and a lone 0xFF, which is no CBOR item. Each prints one line, compared in call
    // order.
    CaptureStdout();
    EXPECT_FALSE(PinResponse::parseCborPinGetRetries(cbor(CborValue::Map{{3, "8"}}), pin, uv));
    EXPECT_FALSE(PinResponse::parseCborPinGetKeyAgreement(cbor(CborValue::Map{{1, withoutY}})));
    EXPECT_FALSE(PinResponse::parseCborPinGetPinToken(cbor(CborValue::Map{{2, "token"}})));
    EXPECT_FALSE(PinResponse::parseCborPinGetPinToken({0xFF}));
    EXPECT_EQ(GetCapturedStdout(),
        "parseCborPinGetRetries: CBOR decode error\n"
        "parseCborPinGetKeyAgreement: CBOR decode error\n"
        "parseCborPinGetPinToken: CBOR decode error\n"
        "parseCborPinGetPinToken: CBOR decode error\n");
}

TEST_F(WithSecret, CredentialManagementRequestsAndTheirMacs)
{
    constexpr uint8_t kCommand = CredentialManagementCommand::kCredentialManagement;
    const Bytes metadata = CredentialManagementCommand::getCredsMetadata(kCommand, PinProtocol::two, token, *two);
    EXPECT_EQ(metadata.front(), 0x0A);
    EXPECT_EQ(field(metadata, 1), CborValue(1));
    EXPECT_EQ(field(metadata, 3), CborValue(2));
    // This subcommand has no parameters, so the MAC covers the single subcommand byte.
    EXPECT_EQ(field(metadata, 4), CborValue(hmac(token, {0x01})));
    // Protocol one sends 16 bytes of MAC where protocol two sends 32.
    EXPECT_EQ(field(CredentialManagementCommand::getCredsMetadata(kCommand, PinProtocol::one, token, *one), 4)
                  .byteString()
                  ->size(),
        16u);

    const Bytes hash(32, 0x77);
    const Bytes begin
        = CredentialManagementCommand::enumerateCredentialsBegin(kCommand, PinProtocol::two, hash, token, *two);
    // The MAC input is subcommand 04, then the encoded parameters: A1 for one entry, key 01, and
    // 58 20 for a 32-byte string, followed by the hash. That is 37 bytes, and the command byte is
    // not among them.
    Bytes covered = hexToBytes("04A1015820");
    appendBytes(covered, hash);
    EXPECT_EQ(field(begin, 4), CborValue(hmac(token, covered)));

    const Bytes id{0xC1, 0xC2, 0xC3};
    const Bytes remove
        = CredentialManagementCommand::deleteCredential(kCommand, PinProtocol::two, id, "public-key", token, *two);
    // One entry under key 2, a map of two: "id" with the 3 bytes (43) and "type" with the 10
    // characters of "public-key" (6A). Changing the order of these entries would change the MAC.
    const Bytes params = hexToBytes("A102A2626964"
                                    "43C1C2C3"
                                    "6474797065"
                                    "6A7075626C69632D6B6579");
    Bytes macInput{0x06};
    appendBytes(macInput, params);
    EXPECT_EQ(field(remove, 4), CborValue(hmac(token, macInput)));
    // The request carries the very parameter bytes that the MAC covers.
    EXPECT_NE(std::search(remove.begin(), remove.end(), params.begin(), params.end()), remove.end());

    // The two follow-up requests consist of the subcommand alone, with neither protocol nor MAC.
    // The command byte is whatever the caller passes, as 41 shows in the second.
    EXPECT_EQ(hexString(CredentialManagementCommand::enumerateRPsGetNextRP(kCommand)), "0AA10103");
    EXPECT_EQ(hexString(CredentialManagementCommand::enumerateCredentialsGetNextCredential(0x41)), "41A10105");
}

TEST(CredentialManagementResponse, Parsers)
{
    EXPECT_EQ(CredentialManagementResponse::ParseCborGetCredsMetaData(cbor(CborValue::Map{{1, 3}, {2, 22}})),
        std::make_pair(uint64_t{3}, uint64_t{22}));

    std::vector<RpInfo> rps;
    uint64_t total = 0;
    // The inner map has no "name", which gives an empty string in the row and not a failure.
    EXPECT_TRUE(CredentialManagementResponse::ParseCborEnumerateRPs(
        cbor(CborValue::Map{{3, CborValue::Map{{"id", "a.example"}}}, {4, Bytes(32, 1)}, {5, 3}}), rps, total));
    EXPECT_EQ(total, 3u);
    ASSERT_EQ(rps.size(), 1u);
    EXPECT_EQ(rps[0], (RpInfo{"a.example", "", Bytes(32, 1)}));
    // An answer that does not decode still adds an empty row once a total is known.
    CaptureStdout();
    // total still holds 3 from the answer before, and that is what makes the row appear. With a
    // total of 0, as in the call on none below, nothing is added.
    EXPECT_FALSE(CredentialManagementResponse::ParseCborEnumerateRPs({0xFF}, rps, total));
    EXPECT_EQ(rps.size(), 2u);
    EXPECT_EQ(rps[1], RpInfo{});
    std::vector<RpInfo> none;
    uint64_t zero = 0;
    EXPECT_FALSE(CredentialManagementResponse::ParseCborEnumerateRPs(cbor(CborValue::Map{{9, 1}}), none, zero));
    EXPECT_TRUE(none.empty());

    std::vector<CredentialInfo> credentials;
    uint64_t count = 0;
    // This answer has a credential and a count but no user under key 6. It is refused whole, and
    // unlike the RP parser this one adds no row.
    EXPECT_FALSE(CredentialManagementResponse::ParseCborEnumerateCredentials(
        cbor(CborValue::Map{{7, CborValue::Map{{"id", Bytes{1}}}}, {9, 2}}), credentials, count));
    EXPECT_TRUE(credentials.empty());
    EXPECT_EQ(GetCapturedStdout(),
        "ParseCborEnumerateRPs: CBOR decode error\n"
        "ParseCborEnumerateRPs: CBOR decode error\n"
        "ParseCborEnumerateCredentials: CBOR decode error\n");
    // Keys 6, 7 and 10 suffice for a row. Without key 9 the count ends as 0, and without a public
    // key keyAgreement keeps its default.
    EXPECT_TRUE(CredentialManagementResponse::ParseCborEnumerateCredentials(
        cbor(CborValue::Map{{6, CborValue::Map{{"id", Bytes{9}}, {"name", "alice"}, {"displayName", "Alice"}}},
            {7, CborValue::Map{{"id", Bytes{1, 2}}, {"type", "public-key"}}}, {10, 2}}),
        credentials, count));
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(credentials[0].userEntity.name, "alice");
    EXPECT_EQ(credentials[0].publicKeyCredentialDescriptor.id, (Bytes{1, 2}));
    EXPECT_EQ(credentials[0].keyAgreement, KeyAgreement{});
    EXPECT_EQ(credentials[0].credProtect, 2u);
}

TEST_F(WithSecret, BioEnrollmentRequestsAndTheirMacs)
{
    // These three requests go out without a MAC, so their complete bytes can be compared.
    EXPECT_EQ(hexString(BioEnrollment::getModality()), "09A106F5");
    EXPECT_EQ(hexString(BioEnrollment::getFingerprintSensorInfo()), "09A201010207");
    EXPECT_EQ(hexString(BioEnrollment::cancelCurrentEnrollment()), "09A201010203");

    const Bytes begin = BioEnrollment::enrollBegin(PinProtocol::two, 30000, token, *two);
    // 30000 is 0x7530, encoded as 19 75 30. A5 announces five entries, of which these 12 bytes
    // show the first three: modality 1, subcommand 1 and the parameter map with the timeout under
    // key 3.
    EXPECT_EQ(hexString(Bytes(begin.begin(), begin.begin() + 12)), "09A50101020103A103197530");
    // Here the MAC input starts with two bytes, modality and subcommand, where credential
    // management has the subcommand only.
    EXPECT_EQ(field(begin, 5), CborValue(hmac(token, hexToBytes("0101A103197530"))));
    const Bytes list = BioEnrollment::enumerateEnrollments(PinProtocol::one, token, *one);
    // With no parameters to send, key 3 yields null and the MAC covers just 01 04.
    EXPECT_TRUE(field(list, 3).isNull());
    Bytes listMac = hmac(token, {0x01, 0x04});
    listMac.resize(16);
    EXPECT_EQ(field(list, 5), CborValue(listMac));
    const Bytes rename = BioEnrollment::setFriendlyName(PinProtocol::two, {0xAB}, "thumb", token, *two);
    // After 01 05 comes a map of two: key 1 with the one-byte id (41 AB) and key 2 with the 5
    // letters of "thumb" (65).
    EXPECT_EQ(field(rename, 5), CborValue(hmac(token, hexToBytes("0105A20141AB02657468756D62"))));
    const Bytes remove = BioEnrollment::removeEnrollment(PinProtocol::two, {0xAB}, token, *two);
    EXPECT_EQ(field(remove, 5), CborValue(hmac(token, hexToBytes("0106A10141AB"))));
    const Bytes next = BioEnrollment::enrollCaptureNextSample(PinProtocol::two, {0xAB}, 30000, token, *two);
    EXPECT_EQ(field(next, 5), CborValue(hmac(token, hexToBytes("0102A20141AB03197530"))));
}

TEST(BioEnrollmentResponse, Parser)
{
    using BioEnrollmentResponse::parseCborBioEnrollment;
    // 0x0C and 0x0F have no matching status and leave the field unset, while 0x0D between them is
    // recognised.
    EXPECT_FALSE(parseCborBioEnrollment(cbor(CborValue::Map{{5, 0x0C}})).lastEnrollSampleStatus);
    EXPECT_EQ(parseCborBioEnrollment(cbor(CborValue::Map{{5, 0x0D}})).lastEnrollSampleStatus,
        LastEnrollSampleStatus::noUserActivity);
    EXPECT_FALSE(parseCborBioEnrollment(cbor(CborValue::Map{{5, 0x0F}})).lastEnrollSampleStatus);

    // One answer mixes good and unusable entries. Text under key 4 leaves templateId unset, the
    // number 5 in the array is skipped, an entry without an id gets empty bytes, and the key "x"
    // is ignored. The rest is still read.
    const auto response = parseCborBioEnrollment(cbor(CborValue::Map{
        {1, 1},
        {4, "text"},
        {6, 3},
        {7, CborValue::Array{CborValue::Map{{1, Bytes{1}}, {2, "left"}}, 5, CborValue::Map{{2, "right"}}}},
        {"x", 1},
    }));
    EXPECT_EQ(response.modality, 1u);
    EXPECT_FALSE(response.templateId);
    EXPECT_EQ(response.remainingSamples, 3u);
    ASSERT_TRUE(response.templateInfos);
    EXPECT_EQ(*response.templateInfos, (std::vector<TemplateInfo>{{Bytes{1}, "left"}, {Bytes{}, "right"}}));

    CaptureStdout();
    // This parser returns a plain struct, so undecodable input shows only as unset fields, and
    // unlike the other parsers it prints nothing.
    const auto garbage = parseCborBioEnrollment({0xFF, 0x00});
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(garbage.modality || garbage.templateInfos || garbage.remainingSamples);
}
