#include "Platform/QtWipe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

template <typename Char> bool allZero(const Char* begin, qsizetype count)
{
    return std::all_of(begin, begin + count, [](Char c) { return c == Char(0); });
}

} // namespace

// A copy shares the storage; the wipe must clear that storage, not a detached copy of it. The
// other holder keeps the allocation alive, so reading through the kept pointer is defined.
TEST(QtWipe, WipesTheStorageEveryCopyShares)
{
    QByteArray holder("123456");
    QByteArray pin = holder;
    const char* bytes = holder.constData();
    wipeBytes(pin);
    EXPECT_TRUE(pin.isEmpty());
    ASSERT_EQ(holder.constData(), bytes) << "the holder still owns the original storage";
    EXPECT_TRUE(allZero(bytes, 6));

    QString textHolder = QString::fromUtf8("JBSWY3DPEHPK3PXP");
    QString seed = textHolder;
    const QChar* characters = textHolder.constData();
    wipeText(seed);
    EXPECT_TRUE(seed.isEmpty());
    ASSERT_EQ(textHolder.constData(), characters);
    EXPECT_TRUE(allZero(characters, 16));
}

// Characters cut off the end still sit in the allocation until it is wiped.
TEST(QtWipe, WipesWhatWasCutOff)
{
    QByteArray pin("123456");
    pin.chop(3);
    const QByteArray holder = pin;
    wipeBytes(pin);
    EXPECT_TRUE(allZero(holder.constData(), 6));

    QString text = QString::fromUtf8("secret");
    text.truncate(2);
    const QString textHolder = text;
    wipeText(text);
    EXPECT_TRUE(allZero(textHolder.constData(), 6));
}

// Storage Qt does not own (a literal in read-only memory, a caller's buffer) is only let go.
TEST(QtWipe, LeavesStorageItDoesNotOwn)
{
    QString literal = QStringLiteral("not a secret");
    wipeText(literal);
    EXPECT_TRUE(literal.isEmpty());

    char buffer[] = "caller's";
    QByteArray raw = QByteArray::fromRawData(buffer, 8);
    wipeBytes(raw);
    EXPECT_TRUE(raw.isEmpty());
    EXPECT_STREQ(buffer, "caller's");
}

// Text of any script, a character beyond the basic plane and none at all, as UTF-8 in the secret type.
TEST(QtWipe, EncodesTextStraightIntoTheSecretType)
{
    const char* const texts[] = {"", "246810", "pässwörd", "ピン", "\xF0\x9F\x94\x91 key"};
    for (const char* utf8 : texts)
        EXPECT_EQ(secretFromText(QString::fromUtf8(utf8)), SecretBytes::fromText(utf8)) << utf8;
}
