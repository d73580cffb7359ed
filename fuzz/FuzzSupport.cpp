/*
 * Turns raw fuzz bytes into wide text, tells well-formed and ASCII text from the rest, and carries
 * a failed check to whichever handler is installed. The decoders can produce ill-formed text,
 * while the validators are strict, so a target decodes first and then asks which properties apply
 * to the result. The handler is the only shared state, one atomic pointer for the whole process;
 * the text functions depend on their arguments and the width of wchar_t alone.
 */
#include "FuzzSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

namespace {

void AbortOnFailure(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Never null: it starts as the aborting handler, and SetFailureHandler puts that one back when
// given null, so Fail can call it without a test.
std::atomic<FailureHandler> g_handler{&AbortOnFailure};

constexpr bool kWide16 = sizeof(wchar_t) == 2;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

bool IsSurrogate(uint32_t value) {
    return value >= 0xD800u && value <= 0xDFFFu;
}

// Appends one decoded value as one or two units. A zero would end the text early for a caller that
// passes c_str() on, so it is skipped both here and after the cut to 16 bits below: 0x110000 has
// low bits 0 and adds nothing.
void AppendValue(std::wstring& out, uint32_t value) {
    if (value == 0) {
        return;
    }
    if (kWide16 && value > 0xFFFFu) {
        if (value > 0x10FFFFu) {
            const uint32_t low = value & 0xFFFFu;
            if (low != 0) {
                out.push_back(static_cast<wchar_t>(low));
            }
            return;
        }
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits
        // 0x200 give 0xDE00.
        const uint32_t offset = value - 0x10000u;
        out.push_back(static_cast<wchar_t>(0xD800u + (offset >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00u + (offset & 0x3FFu)));
        return;
    }
    out.push_back(static_cast<wchar_t>(value));
}

uint32_t Unit(wchar_t unit) {
    // Through the unsigned type of the same width: a 32-bit wchar_t is signed.
    if constexpr (kWide16) {
        return static_cast<uint16_t>(unit);
    } else {
        return static_cast<uint32_t>(unit);
    }
}

}  // namespace

void SetFailureHandler(FailureHandler handler) noexcept {
    g_handler.store(handler != nullptr ? handler : &AbortOnFailure);
}

void Fail(const char* condition, const char* file, int line) {
    // A handler may leave by throwing, as the replay test's does; the abort below is then not
    // reached.
    g_handler.load()(std::string(file) + ":" + std::to_string(line) + ": " + condition);
    // A handler that returns is a fault of the harness.
    std::abort();
}

std::wstring DecodeLenient(std::string_view bytes) {
    std::wstring out;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        uint32_t value = 0;
        if (lead >= 0xC0u && lead < 0xE0u) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0u && lead < 0xF0u) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0u && lead < 0xF8u) {
            length = 4;
            value = lead & 0x07u;
        }
        // The length is tested before the loop reads ahead, so a sequence cut off by the end of
        // the input falls back to single bytes.
        bool sequence = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; sequence && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            sequence = IsContinuation(next);
            // No minimum is checked here, so overlong forms count: C1 81 gives 0x41, and C0 80
            // gives 0, which AppendValue drops.
            value = (value << 6) | (next & 0x3Fu);
        }
        if (sequence) {
            AppendValue(out, value);
            i += length;
        } else {
            // Only the lead is consumed, and the bytes after it are tried again as leads: E2 82 41
            // gives U+00E2, U+0082 and U+0041.
            AppendValue(out, lead);
            ++i;
        }
    }
    return out;
}

std::wstring DecodeUnits(std::string_view bytes) {
    std::wstring out;
    // Bytes at the end that do not fill a unit are ignored: with a 4-byte wchar_t, seven bytes
    // give at most one unit.
    for (size_t i = 0; i + sizeof(wchar_t) <= bytes.size(); i += sizeof(wchar_t)) {
        uint32_t value = 0;
        for (size_t k = 0; k < sizeof(wchar_t); ++k) {
            // Without the step through unsigned char, a byte such as 0x80 could be sign-extended
            // and set all the higher bits of the value.
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
        }
        if (value == 0) {
            break;
        }
        if constexpr (kWide16) {
            out.push_back(static_cast<wchar_t>(static_cast<uint16_t>(value)));
        } else {
            // Any bit pattern, negative values of the signed wchar_t included.
            out.push_back(static_cast<wchar_t>(static_cast<int32_t>(value)));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80u) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        // C0 and C1 could only begin overlong forms of values below 0x80, and leads from F5 up
        // would pass U+10FFFF, so both fall through to the refusal.
        if (lead >= 0xC2u && lead < 0xE0u) {
            length = 2;
            value = lead & 0x1Fu;
            minimum = 0x80u;
        } else if (lead >= 0xE0u && lead < 0xF0u) {
            length = 3;
            value = lead & 0x0Fu;
            minimum = 0x800u;
        } else if (lead >= 0xF0u && lead < 0xF5u) {
            length = 4;
            value = lead & 0x07u;
            minimum = 0x10000u;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!IsContinuation(next)) {
                return false;
            }
            value = (value << 6) | (next & 0x3Fu);
        }
        // Catches what the lead alone does not show: E0 80 80 gives 0, below its minimum 0x800; F4
        // 90 80 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
        if (value < minimum || value > 0x10FFFFu || IsSurrogate(value)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool IsValidWide(std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = Unit(text[i]);
        if constexpr (kWide16) {
            if (unit >= 0xD800u && unit <= 0xDBFFu) {
                if (i + 1 >= text.size()) {
                    return false;
                }
                const uint32_t next = Unit(text[i + 1]);
                if (next < 0xDC00u || next > 0xDFFFu) {
                    return false;
                }
                // Steps over the low half of the pair, which the next round would otherwise refuse
                // as unpaired.
                ++i;
            } else if (unit >= 0xDC00u && unit <= 0xDFFFu) {
                return false;
            }
        } else if (unit > 0x10FFFFu || IsSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80u) {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::wstring_view text) {
    for (wchar_t c : text) {
        if (Unit(c) >= 0x80u) {
            return false;
        }
    }
    return true;
}

// Each byte becomes the unit of the same value, also above 0x7F, because the cast keeps a signed
// char from turning negative.
std::wstring Widen(std::string_view ascii) {
    std::wstring out;
    out.reserve(ascii.size());
    for (char c : ascii) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace fuzzsupport
