/*
 * Converts the filter's settings to bytes and back, with no state kept between calls. Loading goes
 * from the version to the record's length, then to the values that version holds, with defaults
 * for the rest, and checks them before filling the result. Saving writes the newest layout only.
 * Both directions share one pair of byte helpers, so the layout does not depend on the machine's
 * byte order.
 */
#include "filter/settings_record.h"

namespace {

uint32_t GetValue(const uint8_t* at) {
    // Each byte is widened before its shift: left as a promoted int, a top byte of 0x80 or more
    // would run into the sign bit. The bytes 4, 0, 0, 0 give 4.
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void PutValue(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The modes that each version could hold.
bool KnownMode(uint32_t version, int32_t mode) {
    // The motion mode in a version 2 record is therefore refused, while the same number in version
    // 3 loads.
    return mode == kRecordModeBlend || mode == kRecordModeAdaptive || (version >= 3 && mode == kRecordModeMotion);
}

bool KnownFieldOrder(int32_t order) {
    return order == kRecordFieldOrderAuto || order == kRecordFieldOrderTopFirst || order == kRecordFieldOrderBottomFirst;
}

bool KnownOutputRate(int32_t rate) { return rate == kRecordRateFrame || rate == kRecordRateField; }

}  // namespace

size_t SettingsRecordBytes(const uint8_t* versionBytes) {
    switch (GetValue(versionBytes)) {
    case 1:
        return 8;
    case 2:
        return 12;
    case 3:
        return 16;
    // The older lengths are literals because this constant follows the version saved.
    case kSettingsRecordVersion:
        return kSettingsRecordBytes;
    default:
        return 0;
    }
}

SettingsLoad LoadSettingsRecord(const uint8_t* bytes, size_t length, SettingsRecord* settings) {
    if (length < kSettingsVersionBytes)
        return SettingsLoad::TooShort;
    const size_t recordBytes = SettingsRecordBytes(bytes);
    if (recordBytes == 0)
        return SettingsLoad::UnknownVersion;
    if (length < recordBytes)
        return SettingsLoad::TooShort;
    const uint32_t version = GetValue(bytes);
    // The version tests also keep the reads inside the record: version 1 ends at byte 8, just
    // where the mode would start.
    const int32_t mode = version == 1 ? kRecordModeBlend : static_cast<int32_t>(GetValue(bytes + 8));
    const int32_t order = version < 3 ? kRecordFieldOrderAuto : static_cast<int32_t>(GetValue(bytes + 12));
    const int32_t rate = version < 4 ? kRecordRateFrame : static_cast<int32_t>(GetValue(bytes + 16));
    if (!KnownMode(version, mode) || !KnownFieldOrder(order) || !KnownOutputRate(rate))
        return SettingsLoad::UnknownValue;
    settings->Deinterlace = GetValue(bytes + 4) != 0;
    settings->Mode = mode;
    settings->FieldOrder = order;
    settings->OutputRate = rate;
    return SettingsLoad::Loaded;
}

void SaveSettingsRecord(const SettingsRecord& settings, uint8_t (&bytes)[kSettingsRecordBytes]) {
    // The offsets must match those that loading reads; the last value ends at 16 + 4 = 20, the
    // full record.
    PutValue(bytes, kSettingsRecordVersion);
    PutValue(bytes + 4, settings.Deinterlace ? 1 : 0);
    PutValue(bytes + 8, static_cast<uint32_t>(settings.Mode));
    PutValue(bytes + 12, static_cast<uint32_t>(settings.FieldOrder));
    PutValue(bytes + 16, static_cast<uint32_t>(settings.OutputRate));
}
