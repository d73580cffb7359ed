// AnsiToWide and WideToAnsi under fuzz input. Overruns are found by the
// sanitizers; the checks here are the properties that hold for any input:
// unknown code pages give empty text, ASCII passes every known code page
// unchanged, single-byte code pages keep one character per byte, and
// well-formed text survives the trip through UTF-8 and back.
#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "TextConversion.h"

namespace fuzztargets {

namespace {

using fuzzsupport::IsAscii;
using fuzzsupport::IsValidUtf8;
using fuzzsupport::IsValidWide;
using fuzzsupport::kStandIn;
using fuzzsupport::Widen;

constexpr UINT kUnknownCodePage = 12345;
constexpr std::array<UINT, 6> kCodePages = {CP_ACP, CP_UTF8, 20127, 1252, 28591, kUnknownCodePage};

// Code page 0 is UTF-8 on the stand-in only.
bool IsUtf8(UINT codePage) {
    return codePage == CP_UTF8 || (kStandIn && codePage == CP_ACP);
}

uint32_t Unit(wchar_t unit) {
    if constexpr (sizeof(wchar_t) == 2) {
        return static_cast<uint16_t>(unit);
    } else {
        return static_cast<uint32_t>(unit);
    }
}

bool IsUndefinedIn1252(uint32_t value) {
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// Values that code page 1252 gives as the byte of the same value.
bool MapsToItselfIn1252(uint32_t value) {
    return (value >= 0x01 && value < 0x80) || (value >= 0xA0 && value <= 0xFF) || IsUndefinedIn1252(value);
}

// The UTF-8 length of each wide unit on the stand-in (32-bit wchar_t), with
// the three bytes of U+FFFD for a value that is not a character.
size_t StandInUtf8Length(std::wstring_view text) {
    size_t length = 0;
    for (wchar_t c : text) {
        const uint32_t value = Unit(c);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            length += 3;
        } else {
            length += value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        }
    }
    return length;
}

void CheckAnsiToWide(const std::string& bytes, UINT codePage) {
    const std::wstring wide = AnsiToWide(bytes.c_str(), codePage);
    if (codePage == kUnknownCodePage || bytes.empty()) {
        FUZZ_CHECK(wide.empty());
        return;
    }
    if (IsAscii(bytes)) {
        FUZZ_CHECK(wide == Widen(bytes));
    }
    if (codePage == 28591 || codePage == 1252 || codePage == 20127) {
        // One character per byte, substitutes included. Windows gives the
        // high bytes of 20127 without their high bit, so 0x80 there is a NUL
        // that ends the text.
        if (codePage != 20127 || kStandIn) {
            FUZZ_CHECK(wide.size() == bytes.size());
        }
        for (size_t i = 0; i < bytes.size() && i < wide.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (codePage == 28591 || (codePage == 1252 && MapsToItselfIn1252(byte)) || byte < 0x80) {
                FUZZ_CHECK(Unit(wide[i]) == byte);
            } else if (codePage == 20127 && kStandIn) {
                FUZZ_CHECK(Unit(wide[i]) == 0xFFFD);
            }
        }
        if (codePage != 20127) {
            // Both code pages are one-to-one on the bytes 1..255.
            FUZZ_CHECK(WideToAnsi(wide.c_str(), codePage) == bytes);
        }
    }
    if (IsUtf8(codePage)) {
        // Invalid sequences are substituted, never refused, and what comes
        // out is well-formed.
        FUZZ_CHECK(!wide.empty());
        FUZZ_CHECK(IsValidWide(wide));
        const std::string back = WideToAnsi(wide.c_str(), CP_UTF8);
        FUZZ_CHECK(IsValidUtf8(back));
        if (IsValidUtf8(bytes)) {
            FUZZ_CHECK(back == bytes);
        }
    }
}

void CheckWideToAnsi(const std::wstring& wide, UINT codePage) {
    const std::string bytes = WideToAnsi(wide.c_str(), codePage);
    if (codePage == kUnknownCodePage || wide.empty()) {
        FUZZ_CHECK(bytes.empty());
        return;
    }
    // Characters that cannot be represented are substituted, never refused.
    FUZZ_CHECK(!bytes.empty());
    if (IsAscii(wide)) {
        FUZZ_CHECK(Widen(bytes) == wide);
    }
    bool latin1 = true;
    bool identityIn1252 = true;
    for (wchar_t c : wide) {
        latin1 = latin1 && Unit(c) <= 0xFF;
        identityIn1252 = identityIn1252 && MapsToItselfIn1252(Unit(c));
    }
    if ((codePage == 28591 && latin1) || (codePage == 1252 && identityIn1252)) {
        FUZZ_CHECK(AnsiToWide(bytes.c_str(), codePage) == wide);
    }
    if (kStandIn && (codePage == 28591 || codePage == 1252 || codePage == 20127)) {
        // One byte per character; no best-fit mapping on the stand-in.
        FUZZ_CHECK(bytes.size() == wide.size());
    }
    if (IsUtf8(codePage)) {
        FUZZ_CHECK(IsValidUtf8(bytes));
        if (IsValidWide(wide)) {
            FUZZ_CHECK(AnsiToWide(bytes.c_str(), CP_UTF8) == wide);
        }
        if (kStandIn) {
            FUZZ_CHECK(bytes.size() == StandInUtf8Length(wide));
        }
    }
}

}  // namespace

void FuzzConversion(const uint8_t* data, size_t size) {
    if (size < 2) {
        return;
    }
    const UINT codePage = kCodePages[data[0] % kCodePages.size()];
    const std::string_view payload(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (data[1] % 3) {
        case 0:
            // Up to the first NUL: AnsiToWide takes a NUL-terminated text.
            CheckAnsiToWide(std::string(payload.substr(0, payload.find('\0'))), codePage);
            break;
        case 1:
            CheckWideToAnsi(fuzzsupport::DecodeLenient(payload), codePage);
            break;
        default:
            CheckWideToAnsi(fuzzsupport::DecodeUnits(payload), codePage);
            break;
    }
}

}  // namespace fuzztargets
