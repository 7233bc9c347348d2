// The frame of the exported functions: no C++ exception reaches a C caller.
#include "Sessions/EntryFrame.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(Tarn5EntryFrame, ExceptionsBecomeReturnCodes)
{
    EXPECT_EQ(Entry([]() -> CK_RV { return CKR_PIN_INCORRECT; }), CKR_PIN_INCORRECT);
    EXPECT_EQ(Entry([]() -> CK_RV { throw std::bad_alloc(); }), CKR_HOST_MEMORY);
    EXPECT_EQ(Entry([]() -> CK_RV { throw std::length_error("vector"); }), CKR_GENERAL_ERROR);
    EXPECT_EQ(Entry([]() -> CK_RV { throw 7; }), CKR_GENERAL_ERROR);
    // The library lock was released on the way out: another thread still gets in.
    CK_RV other = CKR_GENERAL_ERROR;
    std::thread([&other] { other = Entry([]() -> CK_RV { return CKR_OK; }); }).join();
    EXPECT_EQ(other, CKR_OK);
}

} // namespace
