/*
 * Pins the text form of a 32-bit CRC: eight upper-case hexadecimal digits, leading zeros kept, so
 * 0x0000000F gives "0000000F".
 */
#include "verify/CrcText.h"

#include <gtest/gtest.h>

namespace {

TEST(CrcText, EightUpperCaseDigitsZeroPadded)
{
    EXPECT_EQ(crcunit1::CrcText(0x00000000u), "00000000");
    EXPECT_EQ(crcunit1::CrcText(0xCBF43926u), "CBF43926");
    EXPECT_EQ(crcunit1::CrcText(0x0A1B2C3Du), "0A1B2C3D");
    EXPECT_EQ(crcunit1::CrcText(0x0000000Fu), "0000000F");
    EXPECT_EQ(crcunit1::CrcText(0xFFFFFFFFu), "FFFFFFFF");
}

}  // namespace
