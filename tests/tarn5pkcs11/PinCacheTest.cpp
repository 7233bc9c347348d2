// The masked PIN cache.
#include "Base/PinCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Tarn5PinCache, HoldsTheValueMaskedAndRevealsOnlyACopy)
{
    CPinCache cache;
    EXPECT_EQ(cache.GetLength(), 0u);
    EXPECT_FALSE(cache.Matches(nullptr, 0)) << "an empty cache matches nothing";
    const Bytes pin{'1', '2', '3', '4', '5', '6', '7', '8'};
    ASSERT_TRUE(cache.Assign(pin.size(), pin.data()));
    // A copy of the masked bytes, kept as the reference for the later checks that nothing unmasks
    // the value in place.
    const Bytes stored(cache.MaskedBuffer(), cache.MaskedBuffer() + 8);
    EXPECT_NE(stored, pin);
    // Revealing, however often and even when nested, never changes what is stored.
    for (int i = 0; i < 3; ++i) {
        const SecretBytes outer = cache.Reveal();
        const SecretBytes inner = cache.Reveal();
        EXPECT_TRUE(outer.bytes() == pin);
        EXPECT_TRUE(inner.bytes() == pin);
        EXPECT_EQ(Bytes(cache.MaskedBuffer(), cache.MaskedBuffer() + 8), stored);
    }
    EXPECT_TRUE(cache.Matches(pin.data(), pin.size()));
    // The first seven digits are right, so only comparing the length as well can refuse this.
    EXPECT_FALSE(cache.Matches(pin.data(), 7));
    const Bytes other{'1', '2', '3', '4', '5', '6', '7', '9'};
    EXPECT_FALSE(cache.Matches(other.data(), other.size()));
    EXPECT_EQ(Bytes(cache.MaskedBuffer(), cache.MaskedBuffer() + 8), stored);
}

TEST(Tarn5PinCache, MasksAreIndependentAndLongValuesRefused)
{
    const Bytes zeros(32, 0);
    CPinCache first;
    CPinCache second;
    // Both caches get the same value, so a difference in the stored bytes can only come from their
    // masks.
    first.Assign(zeros.size(), zeros.data());
    second.Assign(zeros.size(), zeros.data());
    EXPECT_NE(Bytes(first.MaskedBuffer(), first.MaskedBuffer() + 32),
        Bytes(second.MaskedBuffer(), second.MaskedBuffer() + 32));

    // One byte more than the 32 taken above.
    const Bytes tooLong(33, 'x');
    EXPECT_FALSE(first.Assign(tooLong.size(), tooLong.data()));
    // A refused Assign also drops the old value: the length goes from 32 to 0.
    EXPECT_EQ(first.GetLength(), 0u);
    // Filled again so that Clear has something to remove.
    first.Assign(zeros.size(), zeros.data());
    first.Clear();
    EXPECT_EQ(first.GetLength(), 0u);
    EXPECT_EQ(first.MaskedBuffer(), nullptr);
}

TEST(Tarn5PinCache, EncryptAndDecryptAreTheSameMask)
{
    // No PIN is assigned: masking foreign data works with an empty cache. Both calls must go to
    // the same object, as masks differ between caches.
    CPinCache cache;
    Bytes key(24, 0x5A);
    const Bytes original = key;
    cache.Encrypt(key.data(), key.size());
    EXPECT_NE(key, original);
    cache.Decrypt(key.data(), key.size());
    EXPECT_EQ(key, original);
}

} // namespace
