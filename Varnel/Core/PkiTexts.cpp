/*
 * Turns the fixed-size fields and version numbers of token records into text, by strict decoding
 * and then trimming.
 */
#include "Core/PkiTexts.h"

#include <QStringDecoder>

namespace {

bool isPadding(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\0';
}

QString stringFromFixedChars(const CK_UTF8CHAR* field, qsizetype size)
{
    // The whole field is decoded before trimming, so one bad byte anywhere empties the result.
    const std::optional<QString> decoded = decodeUtf8Strictly(QByteArrayView(field, size));
    return decoded ? trimTokenPadding(*decoded) : QString();
}

} // namespace

QString trimTokenPadding(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isPadding(text[begin]))
        ++begin;
    // Stopping at begin makes a field of padding alone give an empty text.
    while (end > begin && isPadding(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString firmwareVersionText(CK_VERSION version)
{
    if (version.minor >= 100)
        return QStringLiteral("Invalid version");
    if (version.minor == 0)
        return QStringLiteral("%1.0").arg(version.major);
    // Minor 5 of major 1 gives "1.05", and minor 10 gives "1.10".
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor, 2, 10, QLatin1Char('0'));
}

QString stringFromFixedChars32(const CK_UTF8CHAR (&field)[32])
{
    return stringFromFixedChars(field, 32);
}

QString stringFromFixedChars16(const CK_UTF8CHAR (&field)[16])
{
    return stringFromFixedChars(field, 16);
}

std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes)
{
    // Stateless makes a character cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Ask only after the conversion to QString above, which does the decoding.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
