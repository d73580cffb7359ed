// Shared pieces of the fuzz targets: the check that reports a broken property,
// and the decoders that turn fuzz input into text.
//
// The same entry functions run under libFuzzer (a failed check aborts, so that
// libFuzzer keeps the input) and in the corpus replay test (a failed check
// throws FuzzCheckFailure, which the test reports with the file's name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzzsupport {

struct FuzzCheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Called with a description of the broken property; must not return.
using FailureHandler = void (*)(const std::string& what);

// The default handler prints the property and aborts.
void SetFailureHandler(FailureHandler handler) noexcept;
[[noreturn]] void Fail(const char* condition, const char* file, int line);

// True when the code runs on the Linux stand-in of the Win32 calls, whose
// code page 0 is UTF-8 and whose substitution rules are known exactly. On
// Windows code page 0 is the system's ANSI code page and some conversions use
// best-fit mappings, so only the properties that hold everywhere are checked.
#if defined(_WIN32)
inline constexpr bool kStandIn = false;
#else
inline constexpr bool kStandIn = true;
#endif

// Wide text from bytes read as UTF-8 leniently, so that every wide value can
// be reached: sequences of 2 to 4 bytes give their value (overlong forms,
// surrogates and values up to 0x1FFFFF included), any other byte gives itself
// (0x80..0xFF as U+0080..U+00FF). With 16-bit wchar_t a value past U+FFFF
// becomes a surrogate pair, and one past U+10FFFF its low 16 bits. Zero
// values are dropped: the result is a NUL-terminated text.
std::wstring DecodeLenient(std::string_view bytes);

// Wide text from bytes read as little-endian wchar_t units (any value); the
// text ends at the first zero unit or at the end of the bytes.
std::wstring DecodeUnits(std::string_view bytes);

// Well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Well-formed wide text: UTF-16 with paired surrogates, or UTF-32 scalar
// values, according to the size of wchar_t.
bool IsValidWide(std::wstring_view text);

bool IsAscii(std::string_view text);
bool IsAscii(std::wstring_view text);
std::wstring Widen(std::string_view ascii);

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition)) {                                      \
            ::fuzzsupport::Fail(#condition, __FILE__, __LINE__); \
        }                                                        \
    } while (false)
