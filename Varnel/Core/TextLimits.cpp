/*
 * Shortens text to a byte or character limit without splitting a character: ordinary text at
 * grapheme boundaries, secrets in place at UTF-8 lead bytes.
 */
#include "Core/TextLimits.h"

#include "Platform/SecretBytes.h"

#include <QTextBoundaryFinder>

bool cutToUtf8Bytes(QString& text, size_t limit)
{
    if (static_cast<size_t>(text.toUtf8().size()) <= limit)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (static_cast<size_t>(QStringView(text).first(next).toUtf8().size()) > limit)
            break;
        // For "aé" and limit 2 the prefixes take 1 and 3 bytes, so cut stays at 1.
        cut = next;
    }
    text.truncate(cut);
    return true;
}

namespace {

bool startsCharacter(uint8_t byte)
{
    // Continuation bytes have the form 10xxxxxx: of C3 A9 (é) only C3 counts.
    return (byte & 0xC0) != 0x80;
}

} // namespace

size_t characterCount(const SecretBytes& text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i)
        count += startsCharacter(text[i]) ? 1 : 0;
    return count;
}

bool cutToCharacters(SecretBytes& text, size_t limit)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cut falls on the lead byte of the first character past the limit.
        if (startsCharacter(text[i]) && ++count > limit) {
            text.truncate(i);
            return true;
        }
    }
    return false;
}
