/*
 * Finds a dotted version number in free text and orders two of them part by part, with the same
 * splitting and conversion applied to both sides.
 */
#include "Core/VersionUtils.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>

namespace {

// An optional sign and ASCII digits only, within 64 bits; anything else counts as 0.
int64_t componentValue(QStringView piece)
{
    // The sign is set aside only for this check, which also turns away surrounding blanks that
    // toLongLong would accept.
    const QStringView digits = piece.startsWith(u'+') || piece.startsWith(u'-') ? piece.sliced(1) : piece;
    const bool allDigits = !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!allDigits)
        return 0;
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QList<int64_t> componentsOf(const QString& version)
{
    QList<int64_t> components;
    // Empty parts vanish, so "1..2" reads as 1, 2.
    for (const QStringView piece : QStringView(version).split(u'.', Qt::SkipEmptyParts))
        components.append(componentValue(piece));
    return components;
}

} // namespace

namespace VersionUtils {

int compare(const QString& first, const QString& second)
{
    const QList<int64_t> a = componentsOf(first);
    const QList<int64_t> b = componentsOf(second);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The shorter list is filled with zeros: "1.4" equals "1.04.0", and "1.10" is newer than
        // "1.9".
        const int64_t left = a.value(i, 0);
        const int64_t right = b.value(i, 0);
        if (left != right)
            return left > right ? 1 : -1;
    }
    return 0;
}

QString extractVersion(const QString& text)
{
    // Without UseUnicodePropertiesOption \d is ASCII only, so whatever matches also converts in compare.
    static const QRegularExpression pattern(QStringLiteral(R"(\d+(\.\d+)+)"));
    // "build 7" has no dot and gives an empty text.
    return pattern.match(text).captured(0);
}

} // namespace VersionUtils
