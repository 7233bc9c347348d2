// The built module's slot, token, login, PIN and vendor functions as a consumer calls them:
// loaded with dlopen, against the private pcscd and the simulated card.
#include "ModuleCard.h"
#include "OtherClient.h"
#include "support/Files.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A SELECT command in ISO 7816-4 form for file 5032, which PKCS #15 assigns to the token
// information. Counting it among the recorded commands tells a fresh read of the card from an
// answer out of the module's cache.
const char kSelectTokenInfo[] = "00A40000025032";
const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";

// Two readers are set up, the first with a card and the second empty. Slot 0 and slot 1 therefore
// give the present and absent case of each query, and higher numbers stand for slots that do not
// exist.
TEST_F(Tarn5ModuleCard, SlotsListTheReadersAndTheMechanismTableNeedsNoCard)
{
    Start();
    // The entries start at 99 because 0 is a valid slot number: an entry left unwritten must not
    // look like slot 0.
    CK_SLOT_ID slots[4] = {99, 99, 99, 99};
    CK_ULONG count = 4;
    ASSERT_EQ(s_list->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u) << "only the first reader holds a card";
    EXPECT_EQ(slots[0], 0u);
    // One entry is too few for the two readers. The refused call still has to put the needed
    // number into count, so that a caller can size its array and ask again.
    count = 1;
    slots[0] = 99;
    EXPECT_EQ(s_list->C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(slots[0], 99u) << "nothing written into a short list";
    EXPECT_EQ(s_list->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    CK_SLOT_INFO slot{};
    ASSERT_EQ(s_list->C_GetSlotInfo(0, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
    EXPECT_EQ(Field(slot.slotDescription, 64), Padded(SimCard::ReaderName(), 64));
    // The manufacturer field is expected to repeat the start of the reader name: blank-padded to
    // 64 and then cut at 32, which covers names both shorter and longer than the field.
    EXPECT_EQ(Field(slot.manufacturerID, 32), Padded(SimCard::ReaderName(), 64).substr(0, 32));
    ASSERT_EQ(s_list->C_GetSlotInfo(1, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_EQ(s_list->C_GetSlotInfo(7, &slot), CKR_SLOT_ID_INVALID);
    // This must come before any call that talks to the card, since it looks at everything recorded
    // up to here.
    EXPECT_TRUE(m_card->TakeCommands().empty()) << "slot information asks no card";

    // The array holds the whole table, but the first call announces room for only 33. The refusal
    // raises count to 34, and the second call uses that value as its capacity, so the two calls
    // must stay in this order.
    CK_MECHANISM_TYPE mechanisms[34];
    count = 33;
    EXPECT_EQ(s_list->C_GetMechanismList(1, mechanisms, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 34u);
    ASSERT_EQ(s_list->C_GetMechanismList(1, mechanisms, &count), CKR_OK) << "an empty reader lists them too";
    // The first, nineteenth and last entries are pinned, so a mechanism inserted or moved in the
    // table shows up here as well as in the count.
    EXPECT_EQ(mechanisms[0], CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_EQ(mechanisms[18], CKM_DES_CBC_ENCRYPT_DATA);
    EXPECT_EQ(mechanisms[33], CKM_RSA_PKCS_PSS);
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(s_list->C_GetMechanismInfo(0, CKM_ECDH1_DERIVE, &info), CKR_MECHANISM_INVALID);
    ASSERT_EQ(s_list->C_GetMechanismInfo(0, CKM_EC_KEY_PAIR_GEN, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 224u);
    EXPECT_EQ(info.ulMaxKeySize, 521u);
    // The sum of CKF_HW (0x1), CKF_GENERATE_KEY_PAIR (0x10000), CKF_EC_F_P (0x100000) and
    // CKF_EC_NAMEDCURVE (0x800000).
    EXPECT_EQ(info.flags, 0x910001u);
    ASSERT_EQ(s_list->C_GetMechanismInfo(0, CKM_RSA_PKCS_PSS, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_HW | CKF_SIGN | CKF_VERIFY) << "PSS neither encrypts nor recovers";
    // Flags of 0 ask for a blocking wait, so the refusal has to come back at once instead of
    // waiting for a card to move.
    EXPECT_EQ(s_list->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(Tarn5ModuleCard, TokenInfoIsCachedUntilTheCardsCounterMoves)
{
    Start();
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Varnel Test Token", 32));
    EXPECT_EQ(Field(info.manufacturerID, 32), Padded("Kyv Labs", 32));
    EXPECT_EQ(Field(info.model, 16), Padded("TARN5-LYX", 16));
    EXPECT_EQ(Field(info.serialNumber, 16), "4B59560000001234");
    // Single bits are masked out here, so the test does not depend on the other token flags.
    EXPECT_EQ(info.flags & CKF_TOKEN_INITIALIZED, CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(info.flags & CKF_USER_PIN_TO_BE_CHANGED, CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(info.hardwareVersion.major, 5);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    EXPECT_EQ(info.ulMaxPinLen, 20u);
    // TakeCommands also empties the record. Each later count therefore covers just the calls made
    // since the previous one.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), kSelectTokenInfo), 1u);

    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), kSelectTokenInfo), 0u) << "an unchanged token is not read again";
    EXPECT_EQ(Field(info.label, 32), Padded("Varnel Test Token", 32)) << "answered from the cache";

    // Another program changed the token information (its counter is byte 21 of the flags).
    m_card->Control("flag 21 07");
    // The counter no longer matches the one the cached copy was read under, so the module has to
    // select the file again.
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), kSelectTokenInfo), 1u);

    // A label longer than the field (written by another program) fills it with its first 32 bytes.
    const CK_SESSION_HANDLE session = Open();
    // The other client sends no PIN of its own. Its write below is accepted because the card holds
    // the PIN verified by this login, so the session has to stay open until the update is done.
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    OtherClient other;
    const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    // The length bytes have to follow the text: 0x1F is the 31-byte maker name and 0x28 the
    // 40-byte label. Together the pieces are 17 + 31 + 4 + 40 = 92 bytes, of which 0x5A (90)
    // follow the two-byte header. A changed name or label needs its lengths changed too.
    std::vector<uint8_t> tokenInfo
        = {0x30, 0x5A, 0x02, 0x01, 0x01, 0x04, 0x04, 0x00, 0x00, 0x01, 0x08, 0x03, 0x02, 0x05, 0x20, 0x0C, 0x1F};
    const std::string maker = Padded("Kyv Labs", 31);
    tokenInfo.insert(tokenInfo.end(), maker.begin(), maker.end());
    tokenInfo.insert(tokenInfo.end(), {0xA0, 0x2A, 0x0C, 0x28});
    tokenInfo.insert(tokenInfo.end(), label.begin(), label.end());
    ASSERT_EQ(other.WriteUnderUserPin(), 0x9000); // leaves the token-information file selected
    // UPDATE BINARY at offset 0 acts on the selected file, so nothing may select another one in
    // between. The length is a single byte, which is enough for the 92 bytes here.
    std::vector<uint8_t> update = {0x00, 0xD6, 0x00, 0x00, uint8_t(tokenInfo.size())};
    update.insert(update.end(), tokenInfo.begin(), tokenInfo.end());
    ASSERT_EQ(other.Send(update), 0x9000);
    // The counter is moved by hand to a value other than the 07 set before. Without a change the
    // module would answer with the old label from its cache.
    m_card->Control("flag 21 08");
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // The expected field is the 26 letters followed by 012345, with no terminator and no blank.
    EXPECT_EQ(Field(info.label, 32), label.substr(0, 32));
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);

    // A changed user PIN (counter byte 22) is never reported as one to be changed.
    m_card->Control("flag 22 01");
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // The same bit was set in the first answer of this test, so its absence comes from the counter
    // and not from the card's starting state.
    EXPECT_EQ(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);

    // Slot 1 exists but is empty, while slot 5 does not exist. The two cases have different
    // answers.
    EXPECT_EQ(s_list->C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(s_list->C_GetTokenInfo(5, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(Tarn5ModuleCard, CardsWithoutATokenAnswerNotRecognised)
{
    Start({"--image", "blank"});
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_RECOGNIZED);
    // The record is filled although the call reports an error, so a caller may read these fields
    // after CKR_TOKEN_NOT_RECOGNIZED.
    EXPECT_EQ(info.hardwareVersion.major, 5) << "how the application recognises a blank card of the family";
    EXPECT_EQ(info.flags, CKF_RNG);
    EXPECT_EQ(Field(info.manufacturerID, 32), Padded("Kyv Labs", 32));
    // The vendor query names the reason, a blank card, where the standard one has just the general
    // code. It fills the record too, as the serial number shows.
    EXPECT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_KYV_TOKEN_BLANK);
    EXPECT_EQ(Field(info.serialNumber, 16), "4B59560000001234");
    // Sixteen characters without a terminator, which is why the comparison passes the length
    // along.
    unsigned char serial[16];
    // The function is reached once by its exported name and once through the vendor function
    // table, so both ways into the module are exercised.
    ASSERT_EQ(Symbol<CK_C_KYV_GetSerialNumber>("C_KYV_GetSerialNumber")(0, serial), CKR_OK) << "any LYX card";
    EXPECT_EQ(Field(serial, 16), "4B59560000001234");
    EXPECT_EQ(Vendor()->C_KYV_GetSerialNumber(1, serial), CKR_TOKEN_NOT_PRESENT) << "an empty reader";
}

TEST_F(Tarn5ModuleCard, OlderCardOsAnswersAnAllZeroRecord)
{
    Start({"--version", "9540"});
    CK_TOKEN_INFO info;
    // The record is first filled with 0xAB. A byte the module did not write would keep that value
    // and fail the comparison with zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_RECOGNIZED);
    const CK_TOKEN_INFO zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_KYV_CARD_OS_OLDER);
    // Unlike the standard query, the vendor query fills the record for this card, although it also
    // reports a code other than CKR_OK.
    EXPECT_EQ(info.hardwareVersion.major, 5);
}

TEST_F(Tarn5ModuleCard, VendorTokenInfoReportsAFipsToken)
{
    Start({"--fips"});
    CK_TOKEN_INFO info{};
    // This code is an answer, not a failure: the record is complete, as the label check shows.
    // Callers that compare with CKR_OK alone would miss it.
    EXPECT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_KYV_FIPS_TOKEN);
    EXPECT_EQ(Field(info.label, 32), Padded("Varnel Test Token", 32));
    EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK) << "the standard query knows no FIPS answer";
}

TEST_F(Tarn5ModuleCard, LoginVerifiesOnceAndCachesOnlyTheUserPin)
{
    Start();
    // Two read/write sessions show that the login belongs to the slot and not to a session. The
    // third is opened without CKF_RW_SESSION, for the PIN change that has to be refused.
    const CK_SESSION_HANDLE first = Open();
    const CK_SESSION_HANDLE second = Open();
    const CK_SESSION_HANDLE readOnly = Open(CKF_SERIAL_SESSION);
    // 2 is neither CKU_SO (0) nor CKU_USER (1).
    EXPECT_EQ(Login(first, 2, kUserPin), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(s_list->C_Login(first, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(Login(999, CKU_USER, kUserPin), CKR_SESSION_HANDLE_INVALID);

    // One wrong try is spent on purpose, so that the low-count flag has something to report.
    EXPECT_EQ(Login(first, CKU_USER, "00000000"), CKR_PIN_INCORRECT);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_COUNT_LOW);
    // The commands of the failed login are dropped here. Otherwise its VERIFY would be counted
    // with the one of the correct login.
    m_card->TakeCommands();

    ASSERT_EQ(Login(first, CKU_USER, kUserPin), CKR_OK);
    // 0020 is the VERIFY command, 81 the PIN reference and 08 the length of the PIN.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020008108"), 1u);
    EXPECT_EQ(Login(first, CKU_USER, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
    // The shorter pattern leaves out reference and length, so a VERIFY for another PIN would be
    // counted too.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u) << "the same PIN again asks no card";
    EXPECT_EQ(Login(second, CKU_USER, kUserPin), CKR_USER_ALREADY_LOGGED_IN) << "the slot is logged in";
    // Even a wrong PIN gets the logged-in answer. No VERIFY is sent, so it costs no try.
    EXPECT_EQ(Login(first, CKU_USER, "11112222"), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u) << "no card is asked while logged in";

    // PIN changes by session state.
    EXPECT_EQ(s_list->C_SetPIN(readOnly, Text(kUserPin), 8, Text("99990000"), 8), CKR_SESSION_READ_ONLY);
    m_card->TakeCommands();
    // 21 characters are one more than the maximum of 20 that the token information reports. The
    // old PIN is correct, so the new one's length is the reason for the refusal.
    EXPECT_EQ(s_list->C_SetPIN(first, Text(kUserPin), 8, Text("123456789012345678901"), 21), CKR_PIN_LEN_RANGE);
    // 0024 is CHANGE REFERENCE DATA, the command that would replace the PIN.
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0024"), 0u) << "refused before any card write";
    ASSERT_EQ(s_list->C_SetPIN(first, Text(kUserPin), 8, Text("99990000"), 8), CKR_OK);
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
    // InitPIN belongs to the security officer. The user's login on the same session does not count
    // for it.
    EXPECT_EQ(s_list->C_InitPIN(first, Text("55556666"), 8), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(Tarn5ModuleCard, TheSoPinNeverBecomesTheCachedUserPin)
{
    // A card as it leaves the factory: its user PIN is the factory PIN the module knows.
    Start({"--user-pin", TARN5_FACTORY_USER_PIN});
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_SO, kSoPin), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    m_card->TakeCommands();
    // Had the SO PIN been kept as the user PIN, this login could have been answered without the
    // card. The wrong-PIN answer and the single VERIFY counted next show that the card was asked.
    EXPECT_EQ(Login(session, CKU_USER, kSoPin), CKR_PIN_INCORRECT) << "the SO PIN is checked as a user PIN";
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020008108"), 1u);

    // InitPIN replaces the factory PIN without spending a try, and refuses once it was changed,
    // by itself as much as by the user, while the new PIN still counts as one to be changed.
    ASSERT_EQ(Login(session, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(s_list->C_InitPIN(session, Text("55556666"), 8), CKR_OK);
    m_card->TakeCommands();
    // The login and the session are the same as in the call that just succeeded, so the replaced
    // factory PIN is what makes this one fail.
    EXPECT_EQ(s_list->C_InitPIN(session, Text("33334444"), 8), CKR_FUNCTION_FAILED);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0024"), 0u) << "a second InitPIN spends no try";
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // A PIN chosen by the security officer still has to be changed by the user, so InitPIN leaves
    // this flag set.
    EXPECT_NE(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
    EXPECT_EQ(info.flags & CKF_USER_PIN_COUNT_LOW, 0u) << "no try was spent";
    // PKCS #11 allows one kind of user on a token at a time, so the SO has to log out before the
    // user logs in.
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    // Logging in with the first InitPIN value also proves that the refused second call did not
    // change the PIN.
    ASSERT_EQ(Login(session, CKU_USER, "55556666"), CKR_OK);
    // This time the user changes the PIN. The refusal below then covers that case, after the one
    // where InitPIN itself had changed it.
    ASSERT_EQ(s_list->C_SetPIN(session, Text("55556666"), 8, Text("77778888"), 8), CKR_OK);
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);
    const CK_SESSION_HANDLE so = Open();
    ASSERT_EQ(Login(so, CKU_SO, kSoPin), CKR_OK);
    m_card->TakeCommands();
    // The new session shows that the refusal does not hang on the session in which the PIN was
    // first set.
    EXPECT_EQ(s_list->C_InitPIN(so, Text("55556666"), 8), CKR_FUNCTION_FAILED);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0024"), 0u) << "no try spent on the factory PIN";
}

TEST_F(Tarn5ModuleCard, LogoutLeavesNoVerifiedPinForOtherPrograms)
{
    Start();
    // The second program connects before the login and keeps its connection to the end. What it
    // may write depends on the card's state alone, since it presents no PIN.
    OtherClient other;
    ASSERT_TRUE(other.Connected());
    const CK_SESSION_HANDLE session = Open();
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // 9000 is success in ISO 7816-4, and 6982 below means that the security status is not
    // satisfied.
    EXPECT_EQ(other.WriteUnderUserPin(), 0x9000) << "the card holds the verified PIN while logged in";
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);
    EXPECT_EQ(other.WriteUnderUserPin(), 0x6982) << "logging out logged the card out";

    // The module itself recovers from the reset.
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // The write has to work again before the session is closed. Otherwise the 6982 after it could
    // be left over from the logout above.
    EXPECT_EQ(other.WriteUnderUserPin(), 0x9000);
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(other.WriteUnderUserPin(), 0x6982) << "closing the last logged-in session logs the card out";

    const CK_SESSION_HANDLE again = Open();
    ASSERT_EQ(Login(again, CKU_USER, kUserPin), CKR_OK);
    // The session is still open and logged in here, so C_Finalize has to end the login by itself.
    ASSERT_EQ(s_list->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(other.WriteUnderUserPin(), 0x6982) << "finalising logs the card out";
}

TEST_F(Tarn5ModuleCard, InitTokenNeedsTheSoPinOnlyOnAnInitialisedToken)
{
    Start();
    // C_InitToken takes a label of exactly 32 blank-padded bytes without a terminator. The blanks
    // go in first and the five letters are then copied over them.
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "Fresh", 5);
    const CK_SESSION_HANDLE session = Open();
    // The PIN is correct here, so the open session alone causes the refusal.
    EXPECT_EQ(s_list->C_InitToken(0, Text(kSoPin), 8, label), CKR_SESSION_EXISTS);
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(s_list->C_InitToken(0, Text("11111111"), 8, label), CKR_PIN_INCORRECT);
    // A length of 3 is below the minimum of 4 that the token information reports.
    EXPECT_EQ(s_list->C_InitToken(0, Text(kSoPin), 3, label), CKR_PIN_LEN_RANGE) << "never sent to the card";
    ASSERT_EQ(s_list->C_InitToken(0, Text(kSoPin), 8, label), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Fresh", 32));

    // An unreadable token-flags record is a device error, never a licence to wipe.
    // (The flags record is read by the factory, the state check and once more before deciding.)
    m_card->Control("fault 00B201XX 6A82\nfault 00B201XX 6A82\nfault 00B201XX 6A82");
    // 6A82 is the ISO 7816-4 status for a file that was not found, which could be taken for a
    // blank card. With three faults the last of the three reads fails as well, so the call ends
    // before the PIN matters.
    EXPECT_EQ(s_list->C_InitToken(0, Text("00000000"), 8, label), CKR_DEVICE_ERROR);
    // Two faults use up the first two reads. The third succeeds and shows an initialised token, so
    // the wrong SO PIN is refused.
    m_card->Control("fault 00B201XX 6A82\nfault 00B201XX 6A82");
    EXPECT_EQ(s_list->C_InitToken(0, Text("00000000"), 8, label), CKR_PIN_INCORRECT) << "read again: initialised";
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Fresh", 32)) << "nothing wiped";
}

TEST_F(Tarn5ModuleCard, InitTokenInitialisesABlankCardWithoutSoPin)
{
    Start({"--image", "blank"});
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    // On a blank card there is no SO PIN to check. The PIN passed in becomes the new one, which
    // the SO login at the end proves.
    ASSERT_EQ(s_list->C_InitToken(0, Text("11223344"), 8, label), CKR_OK);
    CK_TOKEN_INFO info{};
    // The call succeeds now, whereas an untouched blank card answers CKR_TOKEN_NOT_RECOGNIZED.
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(Login(session, CKU_SO, "11223344"), CKR_OK);
}

TEST_F(Tarn5ModuleCard, VendorLabelAndUnblock)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(Vendor()->C_KYV_SetTokenLabel(session, Text("Hello"), 5), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(session, CKU_USER, kUserPin), CKR_OK);
    // 33 characters are one more than the label field holds. The vendor call refuses them instead
    // of cutting the text.
    EXPECT_EQ(Vendor()->C_KYV_SetTokenLabel(session, Text("123456789012345678901234567890123"), 33), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(Symbol<CK_C_KYV_SetTokenLabel>("C_KYV_SetTokenLabel")(session, Text("Hello"), 5), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Hello", 32));
    ASSERT_EQ(s_list->C_Logout(session), CKR_OK);

    // The SO sets a new user PIN; a wrong SO PIN answers the tries left.
    EXPECT_EQ(Vendor()->C_KYV_UnblockUserPIN(session, Text("11111111"), 8, Text("24682468"), 8), 2u);
    // The length is still 8, so the missing pointer is what has to be noticed.
    EXPECT_EQ(Vendor()->C_KYV_UnblockUserPIN(session, nullptr, 8, Text("24682468"), 8), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(
        Symbol<CK_C_KYV_UnblockUserPIN>("C_KYV_UnblockUserPIN")(session, Text(kSoPin), 8, Text("24682468"), 8), CKR_OK);
    // The old PIN has to fail before the new one is tried, since a login that is already in place
    // would hide the card's answer.
    EXPECT_EQ(Login(session, CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_USER, "24682468"), CKR_OK);
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    // A user PIN set by unblocking does not count as one to be changed, unlike one set by
    // C_InitPIN.
    EXPECT_EQ(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
}

TEST_F(Tarn5ModuleCard, VendorLoginVerifiesOnlyAnAlreadyVerifiedPin)
{
    Start();
    const CK_SESSION_HANDLE session = Open();
    auto login = Symbol<CK_C_KYV_Login>("C_KYV_Login");
    m_card->TakeCommands();
    // The last argument is a flag word. With bit 0 set the PIN has to match one verified earlier,
    // so even the correct PIN is refused while there is none.
    EXPECT_EQ(login(session, CKU_USER, Text(kUserPin), 8, 1), CKR_PIN_INCORRECT) << "nothing cached yet";
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u);
    // The return value is the number of tries left, not a CKR code, so a caller has to treat small
    // non-zero values separately.
    EXPECT_EQ(login(session, CKU_USER, Text("00000000"), 8, 0), 2u) << "a wrong PIN answers the tries left";
    ASSERT_EQ(login(session, CKU_USER, Text(kUserPin), 8, 0), CKR_OK);
    // Bit 0 verifies the cached PIN; the caller's unverified PIN is not taken into any cache.
    EXPECT_EQ(login(session, CKU_USER, Text("00000000"), 8, 1), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(session, CKU_USER, Text(kUserPin), 8, 0), CKR_USER_ALREADY_LOGGED_IN);
    m_card->TakeCommands();
    EXPECT_EQ(login(session, CKU_USER, Text(kUserPin), 8, 0), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(CountCommands(m_card->TakeCommands(), "0020"), 0u) << "the verified PIN is still the cached one";
}

TEST_F(Tarn5ModuleCard, VendorInitTokenFromARecord)
{
    Start();
    // The record starts zeroed, so the pointer to the current SO PIN stays null until it is set
    // further down.
    CK_KYV_TOKEN_INFO record{};
    record.pLabel = Text("Vendor Token");
    record.pUserPin = Text("13571357");
    record.ulUserPinLen = 8;
    record.ulUserPinCounter = 5;
    record.pSoPin = Text("24682468");
    record.ulSoPinLen = 8;
    record.ulSoPinCounter = 4;
    record.ulClearCardEnable = 1;
    record.ulDirectoryRecords = 0;
    auto initToken = Symbol<CK_C_KYV_InitToken>("C_KYV_InitToken");
    // Both refusals happen while the current SO PIN is still null. The first argument is what asks
    // for FIPS mode.
    EXPECT_EQ(initToken(1, 0, &record), CKR_ARGUMENTS_BAD) << "FIPS mode needs the current SO PIN as well";
    EXPECT_EQ(initToken(0, 0, &record), CKR_ARGUMENTS_BAD) << "an initialised token needs the current SO PIN";
    record.pCurrentSoPin = Text("11111111");
    record.ulCurrentSoPinLen = 8;
    EXPECT_EQ(initToken(0, 0, &record), CKR_PIN_INCORRECT);
    record.pCurrentSoPin = Text(kSoPin);
    record.ulUserPinCounter = 0x88;
    EXPECT_EQ(initToken(0, 0, &record), CKR_ARGUMENTS_BAD) << "a retry limit the card cannot hold";
    // The valid limit is restored, so that the next refusal can come from the open session alone.
    record.ulUserPinCounter = 5;
    const CK_SESSION_HANDLE open = Open();
    EXPECT_EQ(initToken(0, 0, &record), CKR_SESSION_EXISTS);
    ASSERT_EQ(s_list->C_CloseSession(open), CKR_OK);
    ASSERT_EQ(initToken(0, 0, &record), CKR_OK);

    CK_TOKEN_INFO info{};
    ASSERT_EQ(Vendor()->C_KYV_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Vendor Token", 32));
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(Login(session, CKU_USER, "00000000"), CKR_PIN_INCORRECT);
    // The limit of 5 was written by the record: the login before this one left 4 tries, and this
    // one leaves 3.
    EXPECT_EQ(Vendor()->C_KYV_Login(session, CKU_USER, Text("00000000"), 8, 0), 3u) << "limit 5, two wrong tries";
    EXPECT_EQ(Login(session, CKU_SO, "24682468"), CKR_OK);
}

TEST_F(Tarn5ModuleCard, VendorInitTokenOnABlankCardAndTheDebugLog)
{
    // The process number keeps test runs going on at the same time from sharing a log file.
    const fs::path log = fs::temp_directory_path() / ("tarn5-module-card-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    auto setDebug = Symbol<CK_C_KYV_SetDebugEnable>("C_KYV_SetDebugEnable");
    ASSERT_EQ(setDebug(1, const_cast<char*>(log.c_str())), CKR_OK) << "allowed before C_Initialize";
    Start({"--image", "blank"});
    CK_KYV_TOKEN_INFO record{};
    record.pLabel = Text("Blank Made Token");
    record.pUserPin = Text("13571357");
    record.ulUserPinLen = 8;
    // A limit of 8 is what the log line searched for below depends on: one wrong login leaves 7.
    record.ulUserPinCounter = 8;
    record.pSoPin = Text("24682468");
    record.ulSoPinLen = 8;
    record.ulSoPinCounter = 8;
    record.ulDirectoryRecords = 80;
    ASSERT_EQ(Vendor()->C_KYV_InitToken(0, 0, &record), CKR_OK) << "a blank card needs no SO PIN";
    CK_TOKEN_INFO info{};
    ASSERT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), Padded("Blank Made Token", 32));
    const CK_SESSION_HANDLE session = Open();
    // This wrong PIN is there for the log, which has to show the failed login with its remaining
    // tries.
    EXPECT_EQ(Login(session, CKU_USER, "97531975"), CKR_PIN_INCORRECT);
    ASSERT_EQ(s_list->C_CloseSession(session), CKR_OK);
    // 80 directory records count as the card's maximum of 50.
    const std::string files = m_card->Dump([&] { EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK); });
    // The second number is the record count, so a file made with the requested 80 would show x80
    // here.
    EXPECT_NE(files.find("records=105x50"), std::string::npos) << "a file sized by ulDirectoryRecords\n" << files;
    EXPECT_NE(files.find("records=38x50"), std::string::npos) << "a file sized by ulDirectoryRecords";
    ASSERT_EQ(setDebug(0, nullptr), CKR_OK);
    // The size is taken after logging was switched off, and the call that follows would have grown
    // the file had it still been on.
    const auto size = fs::file_size(log);
    EXPECT_EQ(s_list->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(fs::file_size(log), size) << "switched off, nothing more is written";
    const std::string text = readFile(log);
    EXPECT_NE(text.find("C_KYV_InitToken() Exit - OK"), std::string::npos);
    EXPECT_NE(text.find("C_Login(): Pin Incorrect, Retries Left = 7"), std::string::npos);
    // The user PIN passed through C_KYV_InitToken while logging was on, so this search covers a
    // call that really handled it.
    EXPECT_EQ(text.find("13571357"), std::string::npos) << "no PIN in the log";
    fs::remove(log);
}

} // namespace
