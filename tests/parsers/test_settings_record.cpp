// The settings record over bytes, natively: each version, the refusals in the order a stream
// reads them, and the saved bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter/settings_record.h"

namespace {

// Writes each value as four bytes, lowest first, whatever the byte order of the host.
std::vector<uint8_t> Record(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    return bytes;
}

// Each version appends one value to the one before: version and deinterlace, then mode, field
// order and output rate. The 7 in the first case shows that any nonzero deinterlace value loads as
// true.
TEST(SettingsRecordTest, EachVersionLoadsWithTheDefaultsOfWhatItLacks) {
    const struct {
        std::vector<uint8_t> Bytes;
        SettingsRecord Loaded;
    } cases[] = {
        {Record({1, 7}), {true, kRecordModeBlend, kRecordFieldOrderAuto, kRecordRateFrame}},
        {Record({2, 0, 1}), {false, kRecordModeAdaptive, kRecordFieldOrderAuto, kRecordRateFrame}},
        {Record({3, 1, 2, 2}), {true, kRecordModeMotion, kRecordFieldOrderBottomFirst, kRecordRateFrame}},
        {Record({4, 1, 2, 1, 2}), {true, kRecordModeMotion, kRecordFieldOrderTopFirst, kRecordRateField}},
    };
    for (const auto& c : cases) {
        SettingsRecord s = {};
        ASSERT_EQ(LoadSettingsRecord(c.Bytes.data(), c.Bytes.size(), &s), SettingsLoad::Loaded) << c.Bytes[0];
        EXPECT_EQ(s.Deinterlace, c.Loaded.Deinterlace);
        EXPECT_EQ(s.Mode, c.Loaded.Mode);
        EXPECT_EQ(s.FieldOrder, c.Loaded.FieldOrder);
        EXPECT_EQ(s.OutputRate, c.Loaded.OutputRate);
        // The length is worked out from the record's own bytes, with no size passed in: 8, 12, 16
        // and 20 bytes for versions 1 to 4.
        EXPECT_EQ(SettingsRecordBytes(c.Bytes.data()), c.Bytes.size());
    }
}

// The version is judged as soon as its four bytes are there, so a lone 0xFFFFFFFF is an unknown
// version and not a short record. The case {4, 0, 0} is three raw bytes, too few even for that. A
// version 4 record of 16 bytes is known but lacks its last value.
TEST(SettingsRecordTest, RefusalsComeInTheOrderTheStreamReadsAndLoadNothing) {
    const struct {
        std::vector<uint8_t> Bytes;
        SettingsLoad Result;
    } cases[] = {
        {{}, SettingsLoad::TooShort},
        {{4, 0, 0}, SettingsLoad::TooShort},
        {Record({0, 1}), SettingsLoad::UnknownVersion},
        {Record({5, 1, 0, 0, 1}), SettingsLoad::UnknownVersion},
        {Record({0xFFFFFFFF}), SettingsLoad::UnknownVersion},
        {Record({4, 1, 0, 0}), SettingsLoad::TooShort},
        {Record({2, 1, 2}), SettingsLoad::UnknownValue},  // the motion mode came with version 3
        {Record({3, 1, 0, 3}), SettingsLoad::UnknownValue},
        {Record({4, 1, 0, 0, 0}), SettingsLoad::UnknownValue},
        {Record({4, 1, 0xFFFFFFFF, 0, 1}), SettingsLoad::UnknownValue},
    };
    for (const auto& c : cases) {
        // No case holds a 9, so a mode or field order stored before the refusal would show.
        SettingsRecord s = {true, 9, 9, 9};
        EXPECT_EQ(LoadSettingsRecord(c.Bytes.data(), c.Bytes.size(), &s), c.Result) << c.Bytes.size() << " bytes";
        EXPECT_EQ(s.Mode, 9);
        EXPECT_EQ(s.FieldOrder, 9);
    }
}

TEST(SettingsRecordTest, SavesTheCurrentVersionThatLoadsBackToTheSameBytes) {
    uint8_t saved[kSettingsRecordBytes];
    SaveSettingsRecord({true, kRecordModeAdaptive, kRecordFieldOrderBottomFirst, kRecordRateField}, saved);
    // Five values of four bytes, so kSettingsRecordBytes has to be 20 for the comparison to hold.
    const std::vector<uint8_t> expected = Record({4, 1, 1, 2, 2});
    EXPECT_EQ(std::vector<uint8_t>(saved, saved + sizeof saved), expected);
    // A longer buffer loads the record at its start.
    std::vector<uint8_t> longer = expected;
    // The first 20 bytes stay as they were and the filler after them must be ignored, not refused
    // as a wrong length.
    longer.resize(64, 0xEE);
    SettingsRecord s = {};
    ASSERT_EQ(LoadSettingsRecord(longer.data(), longer.size(), &s), SettingsLoad::Loaded);
    uint8_t again[kSettingsRecordBytes];
    SaveSettingsRecord(s, again);
    EXPECT_EQ(std::memcmp(again, saved, sizeof saved), 0);
}

}  // namespace
