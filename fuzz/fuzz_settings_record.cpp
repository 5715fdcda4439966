// The settings record over any bytes: a record loads or is refused, touching nothing when
// refused; one that loads saves as the current version, which loads to the same settings; a
// current-version record with the switch 0 or 1 saves back to its own bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/settings_record.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);  // exactly sized: reads past are seen
    if (size >= kSettingsVersionBytes) {
        const size_t recordBytes = SettingsRecordBytes(bytes.data());
        Require(recordBytes == 0 || (recordBytes >= 8 && recordBytes <= kSettingsRecordBytes), "a record's size");
    }
    SettingsRecord settings;
    std::memset(&settings, 0xA5, sizeof settings);
    const SettingsLoad result = LoadSettingsRecord(bytes.data(), size, &settings);
    if (result != SettingsLoad::Loaded) {
        SettingsRecord untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);
        Require(std::memcmp(&settings, &untouched, sizeof settings) == 0, "a refused record loads nothing");
        Require(result != SettingsLoad::TooShort || size < kSettingsRecordBytes, "a whole record is not too short");
        return 0;
    }
    uint8_t saved[kSettingsRecordBytes];
    SaveSettingsRecord(settings, saved);
    SettingsRecord again;
    Require(LoadSettingsRecord(saved, sizeof saved, &again) == SettingsLoad::Loaded, "what was saved loads");
    Require(again.Deinterlace == settings.Deinterlace && again.Mode == settings.Mode &&
                again.FieldOrder == settings.FieldOrder && again.OutputRate == settings.OutputRate,
            "what was saved loads to the same settings");
    uint32_t version, on;
    std::memcpy(&version, data, 4);
    std::memcpy(&on, data + 4, 4);
    if (version == kSettingsRecordVersion && on <= 1)
        Require(std::memcmp(saved, data, sizeof saved) == 0, "a current record saves back to its bytes");
    return 0;
}
