#include "NmNames.h"

#include <cstdint>

namespace ndisnm {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscape = 0x1B;
constexpr char32_t kBell = 0x07;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kC1Csi = 0x9B;
constexpr char32_t kC1StringTerminator = 0x9C;

// One character of `text` at `at`: its value and length, or U+FFFD for an
// ill-formed sequence, whose length is its maximal well-formed start (at
// least one byte), so that the next character is read after it.
struct Decoded {
    char32_t value;
    size_t length;
};

Decoded Decode(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return {kReplacement, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            return {kReplacement, i};
        }
        const unsigned char next = byte(at + i);
        const unsigned char from = i == 1 ? low : 0x80;
        const unsigned char to = i == 1 ? high : 0xBF;
        if (next < from || next > to) {
            return {kReplacement, i};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

void Encode(char32_t value, std::string& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

enum class Kind { Printable, Blank, Dropped, Bad };

Kind KindOf(char32_t c) {
    if (c < 0x20 || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
        return Kind::Blank;  // C0 and C1 controls, line and paragraph separators
    }
    if (c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
        c == 0x3000) {
        return Kind::Blank;
    }
    if (c == kDelete || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
        (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F)) {
        return Kind::Dropped;  // invisible: soft hyphen, bidi and zero-width marks, tags
    }
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) {
        return Kind::Bad;  // noncharacters
    }
    return Kind::Printable;
}

// Whether `c` opens a control string (OSC, DCS, SOS, PM, APC), which runs
// to BEL or ST: after ESC as ']', 'P', 'X', '^', '_', or as its C1 form.
bool OpensString(char32_t c, bool afterEscape) {
    if (afterEscape) {
        return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
    }
    return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}

class Cleaner {
public:
    explicit Cleaner(std::string_view text) : text_(text) {}

    std::string Run() {
        while (at_ < text_.size()) {
            const Decoded d = Decode(text_, at_);
            at_ += d.length;
            if (d.value == kEscape) {
                SkipEscape();
            } else if (d.value == kC1Csi) {
                SkipCsi();
            } else if (OpensString(d.value, false)) {
                SkipString();
            } else {
                Put(d.value);
            }
        }
        return std::move(out_);
    }

private:
    void Put(char32_t c) {
        switch (KindOf(c)) {
            case Kind::Blank:
                blank_ = !out_.empty();
                return;
            case Kind::Dropped:
                return;
            case Kind::Bad:
                c = kReplacement;
                break;
            case Kind::Printable:
                break;
        }
        if (blank_) {
            out_ += ' ';
            blank_ = false;
        }
        Encode(c, out_);
    }

    // The next character, not taken; 0 at the end.
    char32_t Peek() const { return at_ < text_.size() ? Decode(text_, at_).value : 0; }
    void Take() { at_ += Decode(text_, at_).length; }

    // After ESC: a CSI, a control string, or intermediates and a final byte.
    // ESC before anything else goes alone.
    void SkipEscape() {
        const char32_t next = Peek();
        if (next == '[') {
            Take();
            SkipCsi();
        } else if (OpensString(next, true)) {
            Take();
            SkipString();
        } else if (next >= 0x20 && next <= 0x7E) {
            while (Peek() >= 0x20 && Peek() <= 0x2F) {
                Take();
            }
            if (Peek() >= 0x30 && Peek() <= 0x7E) {
                Take();
            }
        }
    }

    // Parameters 0x30-0x3F, intermediates 0x20-0x2F, one final 0x40-0x7E.
    // Anything else ends the sequence and is read as text.
    void SkipCsi() {
        while (Peek() >= 0x30 && Peek() <= 0x3F) {
            Take();
        }
        while (Peek() >= 0x20 && Peek() <= 0x2F) {
            Take();
        }
        if (Peek() >= 0x40 && Peek() <= 0x7E) {
            Take();
        }
    }

    // Up to BEL, ESC '\' or C1 ST, or the end.
    void SkipString() {
        while (at_ < text_.size()) {
            const char32_t c = Peek();
            Take();
            if (c == kBell || c == kC1StringTerminator) {
                return;
            }
            if (c == kEscape && Peek() == '\\') {
                Take();
                return;
            }
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string out_;
    bool blank_ = false;  // a blank is due before the next printable character
};

// `text` (well-formed UTF-8) cut to at most `limit` bytes at a character,
// with no blank left at the cut.
std::string Cut(std::string text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    while (end > 0 && text[end - 1] == ' ') {
        --end;
    }
    text.resize(end);
    return text;
}

}  // namespace

std::string CleanText(std::string_view text) {
    return Cleaner(text).Run();
}

std::string DeviceDisplayName(std::string_view makerAndModel, std::string_view kind, std::string_view iface) {
    std::string label = CleanText(makerAndModel);
    if (label.empty()) {
        label = CleanText(kind);
    }
    if (label.empty()) {
        label = "Network device";
    }
    const std::string port = Cut(CleanText(iface), kMaxInterfaceBytes);
    if (port.empty()) {
        return Cut(std::move(label), kMaxDeviceNameBytes);
    }
    // " (" and ")" around the interface.
    const size_t room = kMaxDeviceNameBytes - port.size() - 3;
    return Cut(std::move(label), room) + " (" + port + ")";
}

}  // namespace ndisnm
