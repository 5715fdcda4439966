// Choosing a routine set by processor level and register width, the one way every routine
// family does it.
//
// A family writes one table of RoutineRow<its set>, in the order an init function would
// assign them: first the CpuLevelAny row (the plain set, for level 0 and any level no row
// names), then for each level its 8-byte row and the rows its wider bodies add. PickRoutines
// walks the whole table and keeps the last row that fits, so a later, wider row overrides an
// earlier one, and a width a family has no body for falls back to the widest it has:
//
//   constexpr RoutineRow<BlendSet> kBlendRows[] = {
//       {CpuLevelAny, VectorBytesMmx, {BlendFramePlain}},
//       {CpuLevelSse, VectorBytesMmx, {BlendFrameSse}},
//       {CpuLevelSse, VectorBytesSse2, {BlendFrameSse2}},
//       {CpuLevelSse, VectorBytesAvx2, {BlendFrameAvx2}},
//   };
//   const BlendSet& set = PickRoutines(kBlendRows, cpuLevel, vectorBytes);
//
// A new family adds its set type and its table, and selects with PickRoutines; no family
// tests levels or widths itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

// The level of a table's first row: it fits every level.
constexpr int32_t CpuLevelAny = -1;

template <typename Set>
struct RoutineRow {
    int32_t Level;        // a CpuLevel* constant, or CpuLevelAny
    int32_t VectorBytes;  // the register width the row's bodies need: a VectorBytes* constant
    Set Routines;
};

// The register width as the tables read it: VectorBytesSse2 and VectorBytesAvx2 as they are,
// any other value (8, or a width no body exists for) the 8-byte forms every level has.
constexpr int32_t TableVectorBytes(int32_t vectorBytes) {
    return vectorBytes == VectorBytesSse2 || vectorBytes == VectorBytesAvx2 ? vectorBytes : VectorBytesMmx;
}

// The set of the last row whose level is cpuLevel (or CpuLevelAny) and whose width is at most
// the processor's; the first row's set when none fits, so start every table with the
// CpuLevelAny row.
template <typename Set, size_t N>
constexpr const Set& PickRoutines(const RoutineRow<Set> (&table)[N], int32_t cpuLevel, int32_t vectorBytes) {
    const int32_t width = TableVectorBytes(vectorBytes);
    const Set* chosen = &table[0].Routines;
    for (const RoutineRow<Set>& row : table) {
        if ((row.Level == CpuLevelAny || row.Level == cpuLevel) && row.VectorBytes <= width)
            chosen = &row.Routines;
    }
    return *chosen;
}
