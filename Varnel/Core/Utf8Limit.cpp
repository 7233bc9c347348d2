/*
 * Measures growing grapheme prefixes in UTF-8 and returns the last that fits, or an empty text
 * when even the first is too long.
 */
#include "Core/Utf8Limit.h"

#include <QTextBoundaryFinder>

QString utf8Prefix(const QString& text, qsizetype maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (QStringView(text).first(next).toUtf8().size() > maxBytes)
            break;
        cut = next;
    }
    return text.first(cut);
}
