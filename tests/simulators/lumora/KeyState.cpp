/*
 * Stores the key's state as one CBOR map with text keys, reads it back, and clears secrets from
 * memory. Saving and loading mirror each other field by field, so a new field must be added to
 * both or it is lost at the next start. Loading is strict about the whole file, which must decode
 * to a map, but lenient about single entries, where a missing or wrongly typed one takes a
 * default.
 */
#include "KeyState.h"

#include "Cbor.h"
#include "Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace lumora {

using cbor::Value;

// A vector frees its memory without clearing it, so secrets are overwritten while their buffers
// are still owned; a new secret field needs its own wipe here. Because this destructor is
// declared, moving a KeyState makes a copy, and each copy wipes its own buffers.
KeyState::~KeyState()
{
    crypto::wipe(pinHash);
    crypto::wipe(otpPin);
    for (auto& credential : credentials)
        crypto::wipe(credential.privateKey);
    for (auto& slot : otpSlots)
        crypto::wipe(slot.secret);
}

// Private keys are wiped before clear(), after which they could no longer be reached. The OTP
// slots, OTP PIN and ATS areas are left as they are, since they do not belong to the FIDO
// application.
void KeyState::resetFido()
{
    crypto::wipe(pinHash);
    pinCodePoints.clear();
    // The same number a new KeyState starts with and loadState falls back to; the three must stay
    // equal.
    pinRetries = 8;
    forcePinChange = false;
    for (auto& credential : credentials)
        crypto::wipe(credential.privateKey);
    credentials.clear();
    fingerprints.clear();
}

namespace {

Value text(const std::string& s)
{
    return Value::textString(s);
}

Value bytes(const Bytes& b)
{
    return Value::byteString(b);
}

Value number(uint64_t n)
{
    return Value::unsignedInt(n);
}

// Returns a reference, either into the map or to a shared empty value, so the result must be
// copied or used while the map lives. The callers here copy it.
const Bytes& bytesAt(const Value& map, const char* key)
{
    static const Bytes kEmpty;
    const Value* v = map.find(key);
    return v && v->isBytes() ? v->bytes : kEmpty;
}

std::string textAt(const Value& map, const char* key)
{
    const Value* v = map.find(key);
    return v && v->isText() ? v->text : std::string();
}

// The fallback stands in for a missing or non-numeric entry. A stored 0 is returned as 0, so a
// used-up retry counter does not come back as 8.
uint64_t numberAt(const Value& map, const char* key, uint64_t fallback = 0)
{
    const Value* v = map.find(key);
    return v && v->isUnsigned() ? v->number : fallback;
}

} // namespace

// The key strings are the file format and need not match the field names: "pinLength" holds
// pinCodePoints and "d" the private key. Changing one here or in loadState alone makes existing
// files load with a default in its place.
bool saveState(const std::string& path, const KeyState& state)
{
    Value root = Value::map();
    root.set("pinHash", bytes(state.pinHash));
    root.set("pinLength", bytes(state.pinCodePoints));
    root.set("pinRetries", number(state.pinRetries));
    root.set("forcePinChange", Value::boolean_(state.forcePinChange));
    Value credentials = Value::array();
    for (const Credential& c : state.credentials) {
        Value m = Value::map();
        m.set("id", bytes(c.id)).set("rpId", text(c.rpId)).set("rpName", text(c.rpName));
        m.set("rpIdHash", bytes(c.rpIdHash)).set("userId", bytes(c.userId)).set("userName", text(c.userName));
        m.set("displayName", text(c.userDisplayName)).set("d", bytes(c.privateKey)).set("x", bytes(c.publicX));
        m.set("y", bytes(c.publicY)).set("signCount", number(c.signCount)).set("resident", Value::boolean_(c.resident));
        credentials.items.push_back(std::move(m));
    }
    root.set("credentials", std::move(credentials));
    Value fingerprints = Value::array();
    for (const Fingerprint& f : state.fingerprints) {
        Value m = Value::map();
        m.set("id", bytes(f.templateId)).set("name", text(f.friendlyName));
        fingerprints.items.push_back(std::move(m));
    }
    root.set("fingerprints", std::move(fingerprints));
    Value slots = Value::array();
    // Unused slots are written too, so each slot keeps its position in the list after loading.
    for (const OtpSlot& s : state.otpSlots) {
        Value m = Value::map();
        m.set("used", Value::boolean_(s.used)).set("type", number(s.type)).set("flags", number(s.flags));
        m.set("digits", number(s.digits)).set("period", number(s.periodCode)).set("alg", number(s.algorithm));
        m.set("secret", bytes(s.secret)).set("name", text(s.name)).set("counter", number(s.counter));
        slots.items.push_back(std::move(m));
    }
    root.set("otpSlots", std::move(slots));
    root.set("otpPin", bytes(state.otpPin));
    root.set("otpRetries", number(state.otpRetries));
    root.set("otpMaxRetries", number(state.otpMaxRetries));
    root.set("ats14", bytes(state.atsArea14));
    root.set("ats34", bytes(state.atsArea34));

    Bytes encoded = cbor::encode(root);
    // The file holds the key's secrets, as the key's own memory would: readable by the owner only.
    const std::string temporary = path + ".tmp";
    // The new content goes to a second file next to the old one, so a failed open or write leaves
    // the previous state in place.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure, because a cut-off map must not replace a complete one.
    const bool written = ::write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
    ::close(fd);
    // The encoded buffer contains the secrets in plain form. It is wiped after the write but
    // before the return, so this happens on failure as well.
    crypto::wipe(encoded);
    // The rename is tried after a complete write and replaces the old file in one step.
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

// The caller's state is first touched once the file has decoded to a map, so on false it keeps
// what it held before.
bool loadState(const std::string& path, KeyState& state)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = cbor::decode(data);
    // Wiped before the result is examined, so the raw bytes are cleared on the failing path too.
    crypto::wipe(data);
    if (!decoded.value || !decoded.value->isMap())
        return false;
    const Value& root = *decoded.value;
    state.pinHash = bytesAt(root, "pinHash");
    state.pinCodePoints = bytesAt(root, "pinLength");
    state.pinRetries = static_cast<unsigned>(numberAt(root, "pinRetries", 8));
    const Value* force = root.find("forcePinChange");
    // True needs an entry that exists, is a boolean and is set; anything else reads as false.
    state.forcePinChange = force && force->isBool() && force->boolean;
    // Clearing first makes the loaded list replace the old one; a file with no such list leaves it
    // empty.
    state.credentials.clear();
    if (const Value* list = root.find("credentials"); list && list->isArray()) {
        for (const Value& m : list->items) {
            Credential c;
            c.id = bytesAt(m, "id");
            c.rpId = textAt(m, "rpId");
            c.rpName = textAt(m, "rpName");
            c.rpIdHash = bytesAt(m, "rpIdHash");
            c.userId = bytesAt(m, "userId");
            c.userName = textAt(m, "userName");
            c.userDisplayName = textAt(m, "displayName");
            c.privateKey = bytesAt(m, "d");
            c.publicX = bytesAt(m, "x");
            c.publicY = bytesAt(m, "y");
            c.signCount = static_cast<uint32_t>(numberAt(m, "signCount"));
            const Value* resident = m.find("resident");
            c.resident = resident && resident->isBool() && resident->boolean;
            state.credentials.push_back(std::move(c));
        }
    }
    state.fingerprints.clear();
    if (const Value* list = root.find("fingerprints"); list && list->isArray())
        for (const Value& m : list->items)
            state.fingerprints.push_back({bytesAt(m, "id"), textAt(m, "name")});
    state.otpSlots.clear();
    if (const Value* list = root.find("otpSlots"); list && list->isArray()) {
        for (const Value& m : list->items) {
            OtpSlot s;
            const Value* used = m.find("used");
            s.used = used && used->isBool() && used->boolean;
            s.type = static_cast<uint8_t>(numberAt(m, "type"));
            s.flags = static_cast<uint8_t>(numberAt(m, "flags"));
            s.digits = static_cast<uint8_t>(numberAt(m, "digits"));
            s.periodCode = static_cast<uint8_t>(numberAt(m, "period"));
            s.algorithm = static_cast<uint8_t>(numberAt(m, "alg"));
            s.secret = bytesAt(m, "secret");
            s.name = textAt(m, "name");
            s.counter = numberAt(m, "counter");
            state.otpSlots.push_back(std::move(s));
        }
    }
    state.otpPin = bytesAt(root, "otpPin");
    state.otpRetries = static_cast<unsigned>(numberAt(root, "otpRetries", 8));
    state.otpMaxRetries = static_cast<unsigned>(numberAt(root, "otpMaxRetries", 8));
    state.atsArea14 = bytesAt(root, "ats14");
    state.atsArea34 = bytesAt(root, "ats34");
    return true;
}

} // namespace lumora
