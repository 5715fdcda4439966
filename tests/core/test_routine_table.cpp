// The pick that every routine family selects with: the last row that fits wins, a width a
// family has no body for falls back to the widest narrower one, and widths and levels that no
// row names get the 8-byte and the CpuLevelAny rows.
#include <gtest/gtest.h>

#include "routine_table.h"

namespace {

// Level 2 has bodies of every width, level 1 only the 8-byte one, level 4 a 16-byte body but
// no 32-byte one; level 3 has no row of its own.
constexpr RoutineRow<int> kRows[] = {
    {CpuLevelAny, VectorBytesMmx, 0},       {CpuLevelMmx, VectorBytesMmx, 10},
    {CpuLevelSse, VectorBytesMmx, 20},      {CpuLevelSse, VectorBytesSse2, 21},
    {CpuLevelSse, VectorBytesAvx2, 22},     {CpuLevel3DNowExt, VectorBytesMmx, 40},
    {CpuLevel3DNowExt, VectorBytesSse2, 41},
};

TEST(PickRoutines, TheLastRowThatFitsWins) {
    struct Case {
        int32_t level, vectorBytes, set;
    };
    const Case cases[] = {
        {CpuLevelSse, VectorBytesMmx, 20},      {CpuLevelSse, VectorBytesSse2, 21},
        {CpuLevelSse, VectorBytesAvx2, 22},     {CpuLevelMmx, VectorBytesAvx2, 10},
        {CpuLevelNone, VectorBytesAvx2, 0},     {CpuLevel3DNow, VectorBytesSse2, 0},
        {CpuLevel3DNowExt, VectorBytesMmx, 40}, {CpuLevel3DNowExt, VectorBytesAvx2, 41},
        // widths no body is made for read as the 8-byte forms
        {CpuLevelSse, 0, 20},                   {CpuLevelSse, 24, 20},
        {CpuLevelSse, 64, 20},                  {CpuLevelSse, -16, 20},
        // levels outside the table
        {-1, VectorBytesSse2, 0},               {5, VectorBytesAvx2, 0},
        {INT32_MIN, VectorBytesMmx, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickRoutines(kRows, c.level, c.vectorBytes), c.set) << "level " << c.level << ", " << c.vectorBytes
                                                                        << " bytes";
    static_assert(PickRoutines(kRows, CpuLevelSse, VectorBytesAvx2) == 22, "tables are read at compile time too");
}

}  // namespace
