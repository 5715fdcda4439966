// The filter's settings record in a saved graph, as functions over bytes: no COM and no
// Windows header, so that the shipped parse is the one fuzzed natively. settings.cpp reads
// and writes the stream and applies what loads.
//
// Little-endian 32-bit values: the version, the switch (0 off, any other value on), then, from
// version 2 on, the mode, from version 3 on the field order, and from version 4 on the output
// rate. Version 1 (8 bytes) came before the mode existed and loads as the blend; version 2
// (12 bytes, the blend or the adaptive mode) loads with the automatic field order; versions
// before 4 load at the frame rate; version 4 (20 bytes) is what is saved.
#pragma once

#include <cstddef>
#include <cstdint>

// The values of the public header's DEINTERLACE_MODE_*, _FIELD_ORDER_* and _OUTPUT_RATE_*
// (settings.cpp checks that they agree).
constexpr int32_t kRecordModeBlend = 0;
constexpr int32_t kRecordModeAdaptive = 1;
constexpr int32_t kRecordModeMotion = 2;
constexpr int32_t kRecordFieldOrderAuto = 0;
constexpr int32_t kRecordFieldOrderTopFirst = 1;
constexpr int32_t kRecordFieldOrderBottomFirst = 2;
constexpr int32_t kRecordRateFrame = 1;
constexpr int32_t kRecordRateField = 2;

constexpr uint32_t kSettingsRecordVersion = 4;
constexpr size_t kSettingsRecordBytes = 20;  // of the version saved
constexpr size_t kSettingsVersionBytes = 4;  // the version that starts every record

struct SettingsRecord {
    bool Deinterlace;
    int32_t Mode;
    int32_t FieldOrder;
    int32_t OutputRate;
};

enum class SettingsLoad {
    Loaded,
    TooShort,        // the bytes end before the record of their version does
    UnknownVersion,  // a version this filter does not know (0, or one after its own)
    UnknownValue,    // a mode, field order or rate its version could not hold
};

// Bytes of the record that starts with these four version bytes; 0 for an unknown version.
size_t SettingsRecordBytes(const uint8_t* versionBytes);

// Loads the record at the start of `bytes` (later bytes are not read): Loaded and `settings`
// written, or why not, `settings` untouched. The refusals come in the order the stream reads:
// too short for the version, the version, too short for the record, its values.
SettingsLoad LoadSettingsRecord(const uint8_t* bytes, size_t length, SettingsRecord* settings);

// The record of the version saved; the switch as 0 or 1.
void SaveSettingsRecord(const SettingsRecord& settings, uint8_t (&bytes)[kSettingsRecordBytes]);
