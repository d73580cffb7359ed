// The devices' names as the library lists them: clean printable text of
// bounded length, whatever a modem or ModemManager answered.
#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "NmNames.h"

namespace {

using ndisnm::DeviceDisplayName;
using ndisnm::kMaxDeviceNameBytes;
using ndisnm::kMaxInterfaceBytes;

// Passed as the fallback kind. It shows up in a name only when the maker and model text has
// nothing left after cleaning.
constexpr const char* kModem = "Mobile broadband modem";

// What every name is, whatever went in: well-formed UTF-8 with no control
// character, one space between words, within the longest length.
void ExpectClean(const std::string& name) {
    // PrintToString escapes unprintable bytes, so a failing name can be read in the log.
    SCOPED_TRACE(testing::PrintToString(name));
    // Fatal, because the loop below steps with g_utf8_next_char, which is defined only for valid
    // UTF-8. The explicit length also makes an embedded NUL count as invalid.
    ASSERT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    EXPECT_LE(name.size(), kMaxDeviceNameBytes);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name.front(), ' ');
    EXPECT_NE(name.back(), ' ');
    EXPECT_EQ(name.find("  "), std::string::npos);
    // Walks characters, not bytes: the continuation bytes of an ordinary letter may lie in 0x80 to
    // 0x9F and would look like C1 controls.
    for (const char* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        // C0 controls, DEL with the C1 range, the line and paragraph separators, and the
        // right-to-left override.
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x202E)
            << "control U+" << std::hex << c;
    }
}

TEST(NmDeviceName, HostileMakersAndModelsBecomeCleanBoundedNames) {
    // `name` is the whole expected result, including the interface in parentheses; `what` labels
    // the case in failure output.
    struct Case {
        const char* what;
        std::string makerAndModel;
        std::string iface;
        std::string name;
    };
    const std::string a300(300, 'A');
    std::string e100;
    // Two bytes per character, 200 bytes in all, so a cut at an odd byte count would split one.
    for (int i = 0; i < 100; ++i) {
        e100 += "\xC3\xA9";  // é
    }
    // The 10 taken from the limit is the length of " (ttyVRT0)": a blank, two parentheses and
    // seven letters. With limit - 11 letters B, the blank after them is the last byte that fits;
    // it is trimmed, and the name ends one byte under the limit. Some literals are split because a
    // hex escape takes in every hex digit after it: "\x9B31m" would not be the byte 9B followed by
    // "31m".
    const std::vector<Case> cases = {
        {"plain", "VORTAN VRT-1", "ttyVRT0", "VORTAN VRT-1 (ttyVRT0)"},
        {"controls and a colour sequence", "VOR\nTAN\tX\x1B[31mY VRT-1", "ttyVRT0", "VOR TAN XY VRT-1 (ttyVRT0)"},
        {"empty: the kind", "", "ttyUSB0", "Mobile broadband modem (ttyUSB0)"},
        {"only controls and sequences: the kind", "\x01\x02\r\n\t\x7F\x1B[0m\x1B]0;t\x07", "ttyUSB0",
         "Mobile broadband modem (ttyUSB0)"},
        {"300 bytes cut so the interface stays", a300 + " VRT-1", "ttyVRT0",
         std::string(kMaxDeviceNameBytes - 10, 'A') + " (ttyVRT0)"},
        {"cut at a character, never inside one", e100, "ttyVRT0",
         e100.substr(0, 2 * ((kMaxDeviceNameBytes - 10) / 2)) + " (ttyVRT0)"},
        {"cut leaves no blank at the cut", std::string(kMaxDeviceNameBytes - 11, 'B') + " C", "ttyVRT0",
         std::string(kMaxDeviceNameBytes - 11, 'B') + " (ttyVRT0)"},
        {"UTF-8 kept",
         "\xC3\x86r\xC3\xB8 T\xC3\xA9l\xC3\xA9"
         "com Mod\xC3\xA8le 3",
         "ttyUSB0",
         "\xC3\x86r\xC3\xB8 T\xC3\xA9l\xC3\xA9"
         "com Mod\xC3\xA8le 3 (ttyUSB0)"},
        {"ill-formed UTF-8: one U+FFFD each", "VOR\xFFTAN\xC3", "ttyUSB0", "VOR\xEF\xBF\xBDTAN\xEF\xBF\xBD (ttyUSB0)"},
        {"overlong and surrogate forms",
         "A\xC0\xAF"
         "B\xED\xA0\x80"
         "C",
         "ttyUSB0",
         "A\xEF\xBF\xBD\xEF\xBF\xBD"
         "B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "C (ttyUSB0)"},
        {"C1 CSI and NEL",
         "VOR\xC2\x9B"
         "31mTAN\xC2\x85VRT",
         "ttyUSB0", "VORTAN VRT (ttyUSB0)"},
        {"OSC to BEL, to ST", "VORTAN\x1B]0;title\x07 VRT\x1B]2;x\x1B\\-1", "ttyUSB0", "VORTAN VRT-1 (ttyUSB0)"},
        {"other escapes, DEL, ESC at the end",
         "VOR\x1B"
         "c\x1B(BTA\x7FN\x1B",
         "ttyUSB0", "VORTAN (ttyUSB0)"},
        {"bidi override and zero-width marks dropped",
         "VOR\xE2\x80\xAENAT\xE2\x80\x8B"
         "X",
         "ttyUSB0", "VORNATX (ttyUSB0)"},
        {"Unicode blanks collapsed and trimmed", "  VORTAN \xC2\xA0\xE3\x80\x80 VRT-1\xE2\x80\xA8", "ttyUSB0",
         "VORTAN VRT-1 (ttyUSB0)"},
        {"noncharacter", "VOR\xEF\xBF\xBFTAN", "ttyUSB0", "VOR\xEF\xBF\xBDTAN (ttyUSB0)"},
        {"hostile interface cleaned", "VORTAN", "tty\nX\x1B[2J", "VORTAN (tty X)"},
        {"no interface, no parentheses", "VORTAN", "", "VORTAN"},
        {"interface cut to its longest", "VORTAN", std::string(100, 'i'),
         "VORTAN (" + std::string(kMaxInterfaceBytes, 'i') + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = DeviceDisplayName(c.makerAndModel, kModem, c.iface);
        EXPECT_EQ(name, c.name);
        // Also checks the expected text of the table itself against the general rules.
        ExpectClean(name);
    }
    // No kind either.
    EXPECT_EQ(DeviceDisplayName("\x1B[1m", "", "eth0"), "Network device (eth0)");
    // A kind that is only blank counts as none, and without an interface the parentheses go too.
    EXPECT_EQ(DeviceDisplayName("", "\t", ""), "Network device");
}

// Random bytes, heavy in controls, escapes and UTF-8 lead bytes: every
// name comes out clean.
TEST(NmDeviceName, AnyBytesGiveACleanName) {
    // The NUL is appended separately because building a string from a literal stops at the first
    // NUL.
    const std::string alphabet = std::string(
                                     "\x1B[]\\;0123mP^_\x07\x7F\x80\x85\x9B\x9C\xA0\xC2\xC3\xE2\xE3\xED\xEF"
                                     "\xF0\xF4\xF8\xFF \t\nAZaz") +
                                 '\0';
    // A constant seed repeats the same sequence on each run, so a reported round can be
    // reproduced.
    std::mt19937 random(20270104);
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<size_t> length(0, 400);
    for (int round = 0; round < 3000; ++round) {
        std::string maker, iface;
        for (size_t i = length(random); i > 0; --i) {
            maker += alphabet[pick(random)];
        }
        // Gives 0 to 100 bytes, so empty interfaces occur as well as long ones.
        for (size_t i = length(random) / 4; i > 0; --i) {
            iface += alphabet[pick(random)];
        }
        // Stops at the first fatal failure and reports its round.
        ASSERT_NO_FATAL_FAILURE(ExpectClean(DeviceDisplayName(maker, kModem, iface))) << "round " << round;
    }
}

}  // namespace
