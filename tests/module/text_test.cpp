// AnsiToWide and WideToAnsi over the system's code pages: the stand-in's on
// Linux, the real ones on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "AllocFailure.h"
#include "TextConversion.h"

namespace {

// Must be a number that no code page carries: both tables expect an empty result for it, not a
// fallback to another page.
constexpr UINT kUnknownCodePage = 12345;

// One substitute per invalid byte on Linux, one per invalid sequence on
// Windows: rows that test substitution compare with runs collapsed.
std::wstring CollapseSubstitutes(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        // Drops a substitute only when the last character kept is one too: a, b and two U+FFFD
        // become a, b and one. Other repeated characters stay as they are.
        if (!(c == L'\uFFFD' && !out.empty() && out.back() == L'\uFFFD')) {
            out += c;
        }
    }
    return out;
}

TEST(AnsiToWide, ConvertsEachKindOfInput) {
    struct Case {
        const char* name;
        std::string input;
        UINT codePage;
        std::wstring expected;
        // Set just for the rows with invalid UTF-8. The others compare exactly, so an unexpected
        // run of substitutes there is not hidden.
        bool collapse = false;
    };
    // A hex escape takes in all hex digits that follow, so some literals are split: "\xFF"
    // directly before "cd" would be read as one number. Byte 0x80 appears under two pages, giving
    // the euro sign in 1252 and U+0080 in 28591, which shows that the page argument is really
    // used.
    const std::vector<Case> cases = {
        {"empty", "", CP_ACP, L""},
        {"ASCII device name", "Data modem VORTAN 7 (COM3)", CP_ACP, L"Data modem VORTAN 7 (COM3)"},
        {"UTF-8 multi-byte",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC",
         CP_UTF8, L"Gr\u00FC\u00DFe \u65E5\u672C"},
        {"UTF-8 beyond the BMP", "modem \xF0\x9F\x98\x80", CP_UTF8, L"modem \U0001F600"},
        {"code page 1252", "caf\xE9 \x80", 1252, L"caf\u00E9 \u20AC"},
        {"code page 28591", "\xE9\x80", 28591, L"\u00E9\u0080"},
        {"invalid byte in the middle",
         "ab\xFF"
         "cd",
         CP_UTF8, L"ab\uFFFDcd", true},
        // A sequence cut short by the NUL: no byte past the input may be read.
        {"cut sequence at the end", "ab\xE6\x97", CP_UTF8, L"ab\uFFFD", true},
        {"unknown code page", "Data modem VORTAN 7", kUnknownCodePage, L""},
    };
    for (const Case& c : cases) {
        // The input goes in as a bare pointer, so its length comes from the terminating NUL, not
        // from the string object.
        const std::wstring result = AnsiToWide(c.input.c_str(), c.codePage);
        EXPECT_EQ(c.collapse ? CollapseSubstitutes(result) : result, c.expected) << c.name;
    }
}

TEST(WideToAnsi, ConvertsEachKindOfInput) {
    struct Case {
        const char* name;
        std::wstring input;
        UINT codePage;
        std::string expected;
    };
    // A character the page lacks becomes one question mark: the euro sign is 0x80 in 1252 but "?"
    // in 28591. The lone surrogate turns into EF BF BD, which is U+FFFD in UTF-8; its "b" is added
    // separately because it would otherwise count as a hex digit of the escape.
    const std::vector<Case> cases = {
        {"empty", L"", CP_ACP, ""},
        {"ASCII profile text", L"internet.provider.example", CP_ACP, "internet.provider.example"},
        {"UTF-8 multi-byte", L"Gr\u00FC\u00DFe \u65E5\u672C", CP_UTF8,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC"},
        {"UTF-8 beyond the BMP", L"pin \U0001F600", CP_UTF8, "pin \xF0\x9F\x98\x80"},
        {"code page 1252", L"\u00FC\u20AC", 1252, "\xFC\x80"},
        {"not representable in 1252", L"user \u65E5\u672C", 1252, "user ??"},
        {"not representable in 28591", L"\u65E5\u20AC", 28591, "??"},
        {"lone surrogate to UTF-8", std::wstring(L"a\xD800") + L"b", CP_UTF8,
         "a\xEF\xBF\xBD"
         "b"},
        {"unknown code page", L"secret password", kUnknownCodePage, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToAnsi(c.input.c_str(), c.codePage), c.expected) << c.name;
    }
}

#if defined(_WIN32)
// The real code pages, as Wine or Windows provide them.
TEST(TextConversionOnWindows, CodePageZeroIsTheSystemAnsiCodePage) {
    // The system page differs between machines, so most checks here compare two calls with each
    // other instead of with fixed bytes.
    const UINT acp = GetACP();
    const std::wstring wide = L"Gr\u00FC\u00DFe \u00E9t\u00E9 \u65E5";
    const std::string narrow = WideToAnsi(wide.c_str(), acp);
    // Two failed conversions would both be empty and compare equal, so an empty text has to stop
    // the test here.
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(WideToAnsi(wide.c_str(), CP_ACP), narrow);
    EXPECT_EQ(AnsiToWide(narrow.c_str(), CP_ACP), AnsiToWide(narrow.c_str(), acp));
    EXPECT_EQ(AnsiToWide("Data modem VORTAN 7", CP_ACP), L"Data modem VORTAN 7");
}

TEST(TextConversionOnWindows, RealCodePagesBothWays) {
    struct Case {
        const char* name;
        UINT codePage;
        std::string narrow;
        std::wstring wide;
    };
    // In the first row two wide characters become four bytes, so a buffer sized by the character
    // count would be too small.
    const std::vector<Case> cases = {
        {"Shift-JIS double bytes", 932, "\x93\xFA\x96\x7B", L"\u65E5\u672C"},
        {"Cyrillic 1251", 1251, "\xCF\xF0\xE8", L"\u041F\u0440\u0438"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiToWide(c.narrow.c_str(), c.codePage), c.wide) << c.name;
        EXPECT_EQ(WideToAnsi(c.wide.c_str(), c.codePage), c.narrow) << c.name;
    }
    // Each half of a pair that 1252 cannot hold is substituted.
    EXPECT_EQ(WideToAnsi(L"\U0001F600", 1252), "??");
    // An unassigned number close to CP_UTF8, which is 65001, gives an empty result and no fallback
    // to UTF-8.
    EXPECT_TRUE(AnsiToWide("no such page", 65002).empty());
}

TEST(TextConversionOnWindows, SurrogatePairsThroughUtf8) {
    const std::wstring pair = L"\U0001F600";
    // wchar_t has 16 bits on Windows, so this one character takes two units; the checks below rely
    // on that.
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(WideToAnsi(pair.c_str(), CP_UTF8), "\xF0\x9F\x98\x80");
    const std::wstring back = AnsiToWide("\xF0\x9F\x98\x80", CP_UTF8);
    ASSERT_EQ(back.size(), 2u);
    // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(static_cast<unsigned>(back[0]), 0xD83Du);
    EXPECT_EQ(static_cast<unsigned>(back[1]), 0xDE00u);
    // A high surrogate with no low one after it.
    EXPECT_EQ(WideToAnsi(std::wstring(L"a\xD83D").c_str(), CP_UTF8), "a\xEF\xBF\xBD");
}
#endif

// A name longer than the inline room is measured, converted into memory of
// its own, and copied out whole; when that memory cannot be had, the result
// is empty.
TEST(TextConversion, LongNamesLeaveTheInlineRoom) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    std::string narrow;
    std::wstring wide;
    // The running number makes the pieces differ, so a lost or repeated part would show. The first
    // piece has 8 bytes but 7 wide characters, and longer numbers bring the two closer, so the
    // wide text also ends well above kInline, at more than two and a half times it.
    for (size_t i = 0; narrow.size() <= 3 * WideText::kInline; ++i) {
        narrow += "caf\xC3\xA9 " + std::to_string(i) + " ";
        wide += L"caf\u00E9 " + std::to_wstring(i) + L" ";
    }
    EXPECT_EQ(AnsiToWide(narrow.c_str(), CP_UTF8), wide);
    std::wstring toWide;
    // The sweep repeats the conversion with an allocation failing at successive places and calls
    // the check after a run. A run in which nothing was injected must give the full text.
    const auto result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [&] { toWide = AnsiToWide(narrow.c_str(), CP_UTF8); },
        [&](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
            EXPECT_EQ(toWide, step.injected ? std::wstring() : wide) << "at allocation " << step.failAt;
        });
    EXPECT_GE(result.failurePoints, 2);  // the long name's room and the result
}

TEST(TextConversion, AllocationFailureGivesAnEmptyResultAndLetsNothingOut) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    // At 34 bytes the text is too long for the small buffer inside the common string classes, so
    // the result needs heap memory and there is an allocation to fail.
    const std::string narrow = "Data modem VORTAN 7, caf\xC3\xA9 edition";
    const std::wstring wide = L"Data modem VORTAN 7, caf\u00E9 edition";
    // Both modes are swept because code that handles a failed allocation might allocate again
    // itself.
    for (const auto mode : {allocfail::Mode::FailNth, allocfail::Mode::FailFromNth}) {
        std::wstring toWide;
        std::string toAnsi;
        const auto wideResult = allocfail::SweepAllocations(
            mode, [&] { toWide = AnsiToWide(narrow.c_str(), CP_UTF8); },
            [&](const allocfail::SweepStep& step) {
                EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
                EXPECT_EQ(toWide, step.injected ? std::wstring() : wide) << "at allocation " << step.failAt;
                // Replaces the result before the next run. Without this, a run that never assigned
                // toWide could pass on the empty text left by an earlier failure.
                toWide = L"left over from the previous run";
            });
        const auto ansiResult = allocfail::SweepAllocations(
            mode, [&] { toAnsi = WideToAnsi(wide.c_str(), CP_UTF8); },
            [&](const allocfail::SweepStep& step) {
                EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
                EXPECT_EQ(toAnsi, step.injected ? std::string() : narrow) << "at allocation " << step.failAt;
                toAnsi = "left over from the previous run";
            });
        // AnsiToWide converts a name this short straight into its result;
        // WideToAnsi takes the wiped buffer and the result string.
        EXPECT_GE(wideResult.failurePoints, 1);
        // These are lower bounds, as a library may allocate more than the code asks for. They also
        // show that the sweep had something to fail and did not pass idly.
        EXPECT_GE(ansiResult.failurePoints, 2);
        // Keeps the figures of the two modes under separate names.
        const std::string suffix = mode == allocfail::Mode::FailNth ? ".FailNth" : ".FailFromNth";
        allocfail::RecordSweep("AnsiToWide" + suffix, wideResult);
        allocfail::RecordSweep("WideToAnsi" + suffix, ansiResult);
    }
}

}  // namespace
