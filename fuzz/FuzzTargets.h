// The fuzz entry functions, shared by the libFuzzer programs and the corpus
// replay test. Each input is independent of the ones before it. A broken
// property is reported through FUZZ_CHECK (FuzzSupport.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzztargets {

// AnsiToWide and WideToAnsi with any bytes or wide text, in every code page
// the Win32 stand-in knows and one that no system knows. Input:
//   byte 0: the code page, by value % 6: 0, 65001, 20127, 1252, 28591, 12345
//   byte 1: the direction, by value % 3:
//           0 the rest as 8-bit text (up to its first NUL) into AnsiToWide;
//           1 the rest decoded leniently (FuzzSupport.h) into WideToAnsi;
//           2 the rest as raw wchar_t units into WideToAnsi
void FuzzConversion(const uint8_t* data, size_t size);

// Connect of the plug-in (made, hosted and released for each input) with a
// profile, options and device names taken from the input:
//   byte 0: bit 0 the profile is not valid; bits 1-2 what NdisConnect
//           returns (0, 38, 39, 1); bit 3 an accepted attempt reports
//           "connected" at once, inside NdisConnect
//   then lines ending in '\n':
//     lines 1-8   the profile's texts 1-8, lines 9-10 its options 1 and 2:
//                 decoded leniently; a missing line or one that starts with
//                 0xFF is a null text
//     lines 11..  device names, as bytes, up to the first NUL (at most 32)
void FuzzConnect(const uint8_t* data, size_t size);

}  // namespace fuzztargets
