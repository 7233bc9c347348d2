// Secret text typed by the user, decoded with and without format detection.
#include "Communication/Config.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SecretBytes text(data, size);

    // Only the two encodings' own errors can come out; the others are never produced.
    const BaseXResult decoded = Config::decode(text);
    if (const auto* error = std::get_if<BaseXError>(&decoded)) {
        if (error->code() == BaseXError::Code::nullOrEmptyInput || error->code() == BaseXError::Code::unknownFormat)
            std::abort();
    }

    // Success means every character that is neither white space nor "=" was a Base32
    // character worth 5 bits, and leftover bits are dropped.
    const BaseXResult base32 = Config::decodeBase32(text);
    if (const auto* bytes = std::get_if<SecretBytes>(&base32)) {
        size_t characters = 0;
        for (const char32_t scalar : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).toUcs4()) {
            if (scalar != U'=' && !QChar::isSpace(scalar))
                ++characters;
        }
        if (bytes->size() != characters * 5 / 8)
            std::abort();
    } else if (std::get<BaseXError>(base32).code() != BaseXError::Code::invalidBase32Character) {
        std::abort();
    }
    return 0;
}
