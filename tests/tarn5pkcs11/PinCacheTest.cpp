// The masked PIN cache.
#include "PinCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Tarn5PinCache, HoldsTheValueMaskedAndGivesItBack)
{
    CPinCache cache;
    EXPECT_EQ(cache.Lock(), 0u);
    const Bytes pin{'1', '2', '3', '4', '5', '6', '7', '8'};
    ASSERT_TRUE(cache.Assign(pin.size(), pin.data()));
    EXPECT_NE(Bytes(cache.MaskedBuffer(), cache.MaskedBuffer() + 8), pin);
    const uint8_t* clear = cache.GetValue();
    EXPECT_EQ(Bytes(clear, clear + 8), pin);
    EXPECT_EQ(cache.Lock(), 8u);
    EXPECT_NE(Bytes(cache.MaskedBuffer(), cache.MaskedBuffer() + 8), pin);
}

TEST(Tarn5PinCache, MasksAreIndependentAndLongValuesRefused)
{
    const Bytes zeros(32, 0);
    CPinCache first;
    CPinCache second;
    first.Assign(zeros.size(), zeros.data());
    second.Assign(zeros.size(), zeros.data());
    EXPECT_NE(Bytes(first.MaskedBuffer(), first.MaskedBuffer() + 32),
        Bytes(second.MaskedBuffer(), second.MaskedBuffer() + 32));

    const Bytes tooLong(33, 'x');
    EXPECT_FALSE(first.Assign(tooLong.size(), tooLong.data()));
    EXPECT_EQ(first.GetLength(), 0u);
    first.Assign(zeros.size(), zeros.data());
    first.Clear();
    EXPECT_EQ(first.GetLength(), 0u);
    EXPECT_EQ(first.MaskedBuffer(), nullptr);
}

TEST(Tarn5PinCache, EncryptAndDecryptAreTheSameMask)
{
    CPinCache cache;
    Bytes key(24, 0x5A);
    const Bytes original = key;
    cache.Encrypt(key.data(), key.size());
    EXPECT_NE(key, original);
    cache.Decrypt(key.data(), key.size());
    EXPECT_EQ(key, original);
}

} // namespace
