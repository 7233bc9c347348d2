/*
 * Decodes the text of a secret into bytes, choosing between Base32 and Base64 by trial. The
 * functions in Config widen the UTF-8 input to Unicode scalars held in SecretScalars, which wipes
 * its buffer on destruction, and pass a span of them to the helpers in the unnamed namespace.
 * decode first strips white space, takes the order of attempts from detectSecretFormats and stops
 * at the first decoder that returns bytes. A span only borrows the scalars, so the SecretScalars
 * behind it has to outlive every use.
 */
#include "Communication/Config.h"

#include "Platform/QtWipe.h"

#include <QChar>

#include <algorithm>
#include <span>
#include <vector>

namespace {

using ScalarSpan = std::span<const char32_t>;

// The Unicode scalars of a secret text. Capacity is reserved up front so the vector never
// reallocates and leaves an unwiped copy behind.
class SecretScalars {
public:
    explicit SecretScalars(size_t capacity) { m_scalars.reserve(capacity); }
    // The destructor body runs before m_scalars frees its memory, so the wipe still reaches live
    // storage. Covering size() elements is enough because elements are only ever appended.
    ~SecretScalars() { wipeMemory(m_scalars.data(), m_scalars.size() * sizeof(char32_t)); }
    // Moving hands over the buffer and leaves the source empty, so the source's destructor has
    // nothing to wipe.
    SecretScalars(SecretScalars&&) = default;
    SecretScalars(const SecretScalars&) = delete;
    SecretScalars& operator=(const SecretScalars&) = delete;

    void append(char32_t scalar) { m_scalars.push_back(scalar); }
    ScalarSpan view() const { return m_scalars; }

private:
    std::vector<char32_t> m_scalars;
};

SecretScalars scalarsOf(const QString& text)
{
    // A surrogate pair takes two UTF-16 units but appends one scalar, so the unit count is never
    // too small a capacity.
    SecretScalars scalars(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalars.append(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            ++i;
        } else if (unit.isSurrogate()) {
            // U+FFFD is in neither alphabet, so a lone surrogate makes the decoders fail instead
            // of vanishing from the secret.
            scalars.append(QChar::ReplacementCharacter);
        } else {
            scalars.append(unit.unicode());
        }
    }
    return scalars;
}

SecretScalars scalarsOf(const SecretBytes& utf8)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()), static_cast<qsizetype>(utf8.size()));
    SecretScalars scalars = scalarsOf(text);
    wipeText(text);
    return scalars;
}

// Follows Unicode, so a pasted no-break space counts as white space too.
bool isSpace(char32_t scalar)
{
    return QChar::isSpace(scalar);
}

// Value of an upper-case Base32 character, or -1.
int base32Value(char32_t upper)
{
    if (upper >= U'A' && upper <= U'Z')
        return static_cast<int>(upper - U'A');
    if (upper >= U'2' && upper <= U'7')
        return static_cast<int>(upper - U'2') + 26;
    return -1;
}

// Value of a Base64 character, or -1. "=" gives -1 as well, so callers must deal with padding
// before asking.
int base64Value(char32_t scalar)
{
    if (scalar >= U'A' && scalar <= U'Z')
        return static_cast<int>(scalar - U'A');
    if (scalar >= U'a' && scalar <= U'z')
        return static_cast<int>(scalar - U'a') + 26;
    if (scalar >= U'0' && scalar <= U'9')
        return static_cast<int>(scalar - U'0') + 52;
    if (scalar == U'+')
        return 62;
    if (scalar == U'/')
        return 63;
    return -1;
}

BaseXResult decodeBase32(ScalarSpan text)
{
    // White space is skipped wherever it stands, so "=" next to it still counts as at the end.
    const auto isTrimmed = [](char32_t scalar) { return scalar == U'=' || isSpace(scalar); };
    const auto first = std::find_if_not(text.begin(), text.end(), isTrimmed);
    // When the text holds only "=" and white space, first is already the end, the backward search
    // has an empty range and body is empty. The result is then zero bytes, not an error.
    const auto last = std::find_if_not(text.rbegin(), std::reverse_iterator(first), isTrimmed).base();
    const ScalarSpan body(first, last);

    // Validate everything first, so a bad character never leaves half-decoded secret bytes.
    size_t characterCount = 0;
    for (const char32_t scalar : body) {
        if (isSpace(scalar))
            continue;
        const char32_t upper = QChar::toUpper(scalar);
        if (base32Value(upper) < 0)
            return BaseXError::invalidBase32Character(upper);
        ++characterCount;
    }

    // Every 8 bits give a byte; leftover bits are dropped.
    SecretBytes bytes;
    // "MZXW6" has 5 characters, 25 bits, so 3 bytes: the loop emits 0x66 after Z, 0x6F after W and
    // 0x6F after 6, and drops the last bit.
    bytes.resize(characterCount * 5 / 8);
    size_t written = 0;
    uint64_t buffer = 0;
    int bitCount = 0;
    for (const char32_t scalar : body) {
        if (isSpace(scalar))
            continue;
        // Only the low bits matter, so the buffer may overflow unmasked.
        buffer = (buffer << 5) | static_cast<uint64_t>(base32Value(QChar::toUpper(scalar)));
        bitCount += 5;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes[written++] = static_cast<uint8_t>(buffer >> bitCount);
        }
    }
    return bytes;
}

// Strict RFC 4648 Base64 with the missing "=" padding supplied: "=" only as the last one or
// two characters, nothing skipped.
BaseXResult decodeBase64(ScalarSpan text)
{
    const auto allowed = [](char32_t scalar) {
        return QChar::isLetterOrNumber(scalar) || scalar == U'+' || scalar == U'/' || scalar == U'=';
    };
    // Letters and digits outside ASCII pass this test and fail later in base64Value, so they are
    // reported as decodeFailed.
    if (!std::all_of(text.begin(), text.end(), allowed))
        return BaseXError::invalidCharactersForBase64();

    // Rounds up to whole groups, and at() reads "=" past the end. "Zg" becomes "Zg==": 25 and 32
    // fill the top 12 bits, bits >> 16 is 0x66, and two paddings leave just that byte.
    const size_t paddedLength = (text.size() + 3) / 4 * 4;
    const auto at = [&](size_t i) { return i < text.size() ? text[i] : U'='; };
    const auto failed = [] { return BaseXError::decodeFailed(QStringLiteral("Base64 decoding returned nil")); };

    // Sized for whole groups; the padding of the last one cuts it back.
    SecretBytes bytes;
    bytes.resize(paddedLength / 4 * 3);
    size_t written = 0;
    for (size_t group = 0; group < paddedLength; group += 4) {
        const bool lastGroup = group + 4 == paddedLength;
        uint32_t bits = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char32_t scalar = at(group + k);
            int value = 0;
            if (scalar == U'=') {
                // A group needs two real characters to yield a byte. A text of 5 characters
                // therefore fails: its last group has one character and three supplied "=".
                if (!lastGroup || k < 2)
                    return failed();
                ++padding;
            } else {
                value = base64Value(scalar);
                // Once padding has begun, another data character is an error, as in "Zg=a".
                if (value < 0 || padding > 0)
                    return failed();
            }
            bits = (bits << 6) | static_cast<uint32_t>(value);
        }
        bytes[written++] = static_cast<uint8_t>(bits >> 16);
        if (padding < 2)
            bytes[written++] = static_cast<uint8_t>(bits >> 8);
        if (padding < 1)
            bytes[written++] = static_cast<uint8_t>(bits);
    }
    bytes.truncate(written);
    return bytes;
}

// Base32 goes first only if each character fits its alphabet and the letters share one case.
// "JBSWY3DP" would pass as either encoding, so the order decides its result. In "MZXW6===" the "="
// puts Base64 first, which rejects the last group, and Base32 then succeeds.
std::array<SecretFormat, 2> detectSecretFormats(ScalarSpan text)
{
    bool hasNonLowercase = false;
    bool hasNonUppercase = false;
    bool hasBase64Sign = false;
    bool hasExcludedDigit = false;
    bool allBase32 = true;
    for (const char32_t scalar : text) {
        // Digits have no case and must not affect the test. A symbol is neither lower nor upper
        // case, so it sets both flags and counts as mixed.
        if (!QChar::isNumber(scalar)) {
            hasNonLowercase = hasNonLowercase || !QChar::isLower(scalar);
            hasNonUppercase = hasNonUppercase || !QChar::isUpper(scalar);
        }
        hasBase64Sign = hasBase64Sign || scalar == U'+' || scalar == U'/';
        hasExcludedDigit = hasExcludedDigit || scalar == U'0' || scalar == U'8' || scalar == U'9';
        allBase32 = allBase32 && base32Value(QChar::toUpper(scalar)) >= 0;
    }
    // Symbols such as "=", or both cases together, do not occur in Base32 as users type it.
    const bool mixed = hasNonLowercase && hasNonUppercase;
    if (!hasBase64Sign && !mixed && !hasExcludedDigit && allBase32)
        return {SecretFormat::base32, SecretFormat::base64};
    return {SecretFormat::base64, SecretFormat::base32};
}

} // namespace

QString BaseXError::description() const
{
    switch (m_code) {
    case Code::invalidBase32Character:
        // The length of 1 is required because m_character is a single scalar with no terminator
        // after it.
        return QStringLiteral("Invalid character '") + QString::fromUcs4(&m_character, 1)
            + QStringLiteral("' for Base32.");
    case Code::decodeFailed:
        return QStringLiteral("Decoding failed: ") + m_message;
    case Code::nullOrEmptyInput:
        return QStringLiteral("Input is null or empty.");
    case Code::invalidCharactersForBase64:
        return QStringLiteral("Invalid characters for Base64.");
    case Code::unknownFormat:
        return QStringLiteral("Input is not valid Base32 or Base64.");
    }
    return {};
}

namespace Config {

BaseXResult decode(const SecretBytes& text)
{
    const SecretScalars scalars = scalarsOf(text);
    const ScalarSpan all = scalars.view();
    // Stripping comes before detection because white space would count as mixed case there and
    // decodeBase64 rejects it. Reserving the full length keeps this second copy from reallocating.
    SecretScalars compact(all.size());
    for (const char32_t scalar : all) {
        if (!isSpace(scalar))
            compact.append(scalar);
    }
    const ScalarSpan secret = compact.view();
    if (secret.empty())
        return SecretBytes();

    BaseXResult result = BaseXError::unknownFormat();
    // The leading :: is needed, since an unqualified name would find the Config function of the
    // same name, which takes SecretBytes. With both attempts failing, the second error stands:
    // "a!b" tries Base64 first and ends with the Base32 error naming "!".
    for (const SecretFormat format : ::detectSecretFormats(secret)) {
        result = format == SecretFormat::base32 ? ::decodeBase32(secret) : ::decodeBase64(secret);
        if (std::holds_alternative<SecretBytes>(result))
            break;
    }
    return result;
}

BaseXResult decodeBase32(const SecretBytes& text)
{
    const SecretScalars scalars = scalarsOf(text);
    return ::decodeBase32(scalars.view());
}

// White space is not stripped here, and any of it moves Base64 to the front.
std::array<SecretFormat, 2> detectSecretFormats(const SecretBytes& text)
{
    const SecretScalars scalars = scalarsOf(text);
    return ::detectSecretFormats(scalars.view());
}

} // namespace Config
