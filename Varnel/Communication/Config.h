#pragma once

#include "Platform/SecretBytes.h"

#include <QString>

#include <array>
#include <utility>
#include <variant>

// Why a secret text could not be turned into bytes.
class BaseXError {
public:
    enum class Code {
        invalidBase32Character,
        decodeFailed,
        nullOrEmptyInput,
        invalidCharactersForBase64,
        unknownFormat,
    };

    static BaseXError invalidBase32Character(char32_t character)
    {
        return {Code::invalidBase32Character, character, {}};
    }
    static BaseXError decodeFailed(QString message) { return {Code::decodeFailed, 0, std::move(message)}; }
    static BaseXError nullOrEmptyInput() { return {Code::nullOrEmptyInput, 0, {}}; }
    static BaseXError invalidCharactersForBase64() { return {Code::invalidCharactersForBase64, 0, {}}; }
    static BaseXError unknownFormat() { return {Code::unknownFormat, 0, {}}; }

    Code code() const { return m_code; }
    // The rejected character, for invalidBase32Character only.
    char32_t character() const { return m_character; }
    // The decoder's message, for decodeFailed only.
    const QString& message() const { return m_message; }

    // Fixed English text shown to the user.
    QString description() const;

    bool operator==(const BaseXError&) const = default;

private:
    BaseXError(Code code, char32_t character, QString message)
        : m_code(code)
        , m_character(character)
        , m_message(std::move(message))
    {
    }

    Code m_code;
    char32_t m_character;
    QString m_message;
};

enum class SecretFormat { base32, base64 };

// The decoded secret, or why decoding failed.
using BaseXResult = std::variant<SecretBytes, BaseXError>;

// Turns an OTP secret typed as Base32 or Base64 text (UTF-8) into its bytes. Stateless; callable
// from any thread. Copies of the secret made on the way are wiped before they are released.
namespace Config {

// Guesses the encoding, tries both in that order and returns the first success, else the
// error of the encoding tried last. Blank text gives empty bytes, not an error.
BaseXResult decode(const SecretBytes& text);

// RFC 4648 Base32, relaxed: case-insensitive, white space ignored, "=" trimmed from both ends,
// length and trailing bits unchecked. Fails only with invalidBase32Character.
BaseXResult decodeBase32(const SecretBytes& text);

// The order in which decode tries the encodings, for a text without white space.
std::array<SecretFormat, 2> detectSecretFormats(const SecretBytes& text);

} // namespace Config
