// Code page conversion. The same source runs against the Linux stand-in and,
// under Wine, against the real calls. wchar_t is UTF-32 on Linux and UTF-16
// on Windows: expectations are written as wide literals, whose length follows
// the platform, and the rows that only the stand-in defines (it substitutes
// per byte and has no best-fit mapping) are Linux-only.

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "standin_test_support.h"

namespace {

using namespace std::string_literals;

// Drives MultiByteToWideChar and WideCharToMultiByte from tables, where a row holds a code page,
// an input and the exact output. One parameterized test per direction asks for the size first,
// then converts into a buffer of that size and into one an element shorter, with canary elements
// behind both to show an overrun. A third table holds calls that must be refused, as lambdas
// writing to two shared global buffers. Wherever an error code is checked, the last error is
// zeroed before the call, so a code left over from earlier cannot pass. The last test runs both
// calls on several threads at once.
constexpr int kGuard = 4;  // elements after the buffer that must stay untouched
// Fits a 16-bit wchar_t as well as a 32-bit one, and appears in no expected result, so a changed
// guard element can only come from the conversion.
constexpr wchar_t kWideCanary = static_cast<wchar_t>(0x5A5A);
constexpr char kCanary = '\x5A';

// The test passes the input both with -1 and with its size. A NUL inside would end the first call
// early while the size counts on, and the two results would no longer differ by exactly one.
struct ToWideCase {
    const char* name;
    UINT codePage;
    std::string input;  // no NUL inside
    std::wstring expected;
};

struct FromWideCase {
    const char* name;
    UINT codePage;
    std::wstring input;  // no NUL inside
    std::string expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const ToWideCase& row, std::ostream* out) {
    *out << row.name;
}
void PrintTo(const FromWideCase& row, std::ostream* out) {
    *out << row.name;
}

class ToWideTest : public testing::TestWithParam<ToWideCase> {};

// Size query, whole conversion with the NUL, counted conversion without it,
// and a buffer one short, which must fail without writing past its end.
TEST_P(ToWideTest, ConvertsIntoAnExactBufferAndFailsOneShort) {
    const ToWideCase& row = GetParam();
    // A length of -1 converts up to and including the NUL, and an output size of 0 asks only for
    // the count. The three bytes of the euro sign give 2: one wide character and the NUL.
    const int needed = MultiByteToWideChar(row.codePage, 0, row.input.c_str(), -1, nullptr, 0);
    // Fatal, because the count sizes and indexes the buffers below. The expected size follows
    // wchar_t: FourByteUtf8 has 3 elements in UTF-32 and needs 4, but has 4 in UTF-16 and needs 5.
    ASSERT_EQ(needed, static_cast<int>(row.expected.size()) + 1);

    // The call is told of `needed` elements only. The guard elements are real memory, so a write
    // past the end shows as a lost canary and not as undefined behaviour.
    std::vector<wchar_t> buffer(static_cast<size_t>(needed + kGuard), kWideCanary);
    ASSERT_EQ(MultiByteToWideChar(row.codePage, 0, row.input.c_str(), -1, buffer.data(), needed), needed);
    EXPECT_EQ(std::wstring(buffer.data(), static_cast<size_t>(needed - 1)), row.expected);
    EXPECT_EQ(buffer[static_cast<size_t>(needed - 1)], L'\0');
    EXPECT_EQ(buffer[static_cast<size_t>(needed)], kWideCanary);

    // A count of 0 is an error and not an empty conversion (see ZeroCountToWide), so the Empty row
    // stops here.
    if (!row.input.empty()) {
        const int length = static_cast<int>(row.input.size());
        // With an explicit length no NUL is converted or counted, hence one less than the first
        // query.
        EXPECT_EQ(MultiByteToWideChar(row.codePage, 0, row.input.data(), length, nullptr, 0), needed - 1);

        // There is room for the whole text but not for its NUL, so the terminator alone has to
        // make the call fail.
        std::vector<wchar_t> tooSmall(static_cast<size_t>(needed - 1 + kGuard), kWideCanary);
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(row.codePage, 0, row.input.c_str(), -1, tooSmall.data(), needed - 1), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // Starts at the first element outside the size given to the call. What lies before it is
        // not checked, as a failing call may have written there. For the euro sign `needed` is 2,
        // so elements 1 to 4 are compared.
        for (size_t i = static_cast<size_t>(needed - 1); i < tooSmall.size(); ++i) {
            EXPECT_EQ(tooSmall[i], kWideCanary) << "written past the buffer at " << i;
        }
    }
}

// clang-format off
std::vector<ToWideCase> ToWideRows() {
    // The pages differ on the same byte: 0x80 is the euro sign in 1252 but stays U+0080 in 28591.
    // Bytes 0x81 and 0x9D have no character in 1252 and come out as the control characters of the
    // same value, not as U+FFFD.
    return {
        {"Empty",                      CP_UTF8, ""s,                     L""s},
        {"AsciiUtf8",                  CP_UTF8, "VORTAN USB modem"s,     L"VORTAN USB modem"s},
        {"AsciiSystemCodePage",        CP_ACP,  "COM3 modem"s,           L"COM3 modem"s},
        {"TwoByteUtf8",                CP_UTF8, "\xC3\xA9t\xC3\xA9"s,    L"\u00E9t\u00E9"s},
        {"ThreeByteUtf8",              CP_UTF8, "\xE2\x82\xAC"s,         L"\u20AC"s},
        {"FourByteUtf8",               CP_UTF8, "a\xF0\x9F\x98\x80z"s,   L"a\U0001F600z"s},
        {"InvalidByteUtf8",            CP_UTF8, "a\xFFz"s,               L"a\uFFFDz"s},
        {"StrayContinuationBytesUtf8", CP_UTF8, "\x80\x80"s,             L"\uFFFD\uFFFD"s},
        {"Windows1252",                1252,    "\x80\xE9"s,             L"\u20AC\u00E9"s},
        {"UndefinedIn1252",            1252,    "\x81\x9D"s,             L"\u0081\u009D"s},
        {"Latin1",                     28591,   "\x80\xFF"s,             L"\u0080\u00FF"s},
        {"UsAscii",                    20127,   "plain"s,                L"plain"s},
#if !defined(_WIN32)
        // Windows and Wine substitute a maximal invalid sequence at once.
        {"TruncatedSequenceUtf8",      CP_UTF8, "a\xE2\x82"s,            L"a\uFFFD\uFFFD"s},
        {"BeyondU10FFFFUtf8",          CP_UTF8, "\xF4\x90\x80\x80"s,     L"\uFFFD\uFFFD\uFFFD\uFFFD"s},
        {"EncodedSurrogateUtf8",       CP_UTF8, "\xED\xA0\x80"s,         L"\uFFFD\uFFFD\uFFFD"s},
        // Windows maps the high bytes of US-ASCII to ASCII letters.
        {"HighByteInUsAscii",          20127,   "a\xE9"s,                L"a\uFFFD"s},
#endif
    };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, ToWideTest, testing::ValuesIn(ToWideRows()), RowName<ToWideCase>);

class FromWideTest : public testing::TestWithParam<FromWideCase> {};

TEST_P(FromWideTest, ConvertsIntoAnExactBufferAndFailsOneShort) {
    const FromWideCase& row = GetParam();
    // The default character and the used-default flag stay null so that one call serves every row:
    // with CP_UTF8 either of them is refused (see FailureRows).
    const int needed = WideCharToMultiByte(row.codePage, 0, row.input.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // Sizes are in bytes here: one euro sign becomes three bytes, so 4 are needed with the NUL.
    ASSERT_EQ(needed, static_cast<int>(row.expected.size()) + 1);

    std::vector<char> buffer(static_cast<size_t>(needed + kGuard), kCanary);
    ASSERT_EQ(WideCharToMultiByte(row.codePage, 0, row.input.c_str(), -1, buffer.data(), needed, nullptr, nullptr),
              needed);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(needed - 1)), row.expected);
    EXPECT_EQ(buffer[static_cast<size_t>(needed - 1)], '\0');
    EXPECT_EQ(buffer[static_cast<size_t>(needed)], kCanary);

    if (!row.input.empty()) {
        const int length = static_cast<int>(row.input.size());
        EXPECT_EQ(WideCharToMultiByte(row.codePage, 0, row.input.data(), length, nullptr, 0, nullptr, nullptr),
                  needed - 1);

        // For the euro sign the limit is 3 bytes, which holds the character but not the NUL.
        std::vector<char> tooSmall(static_cast<size_t>(needed - 1 + kGuard), kCanary);
        SetLastError(0);
        EXPECT_EQ(
            WideCharToMultiByte(row.codePage, 0, row.input.c_str(), -1, tooSmall.data(), needed - 1, nullptr, nullptr),
            0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        for (size_t i = static_cast<size_t>(needed - 1); i < tooSmall.size(); ++i) {
            EXPECT_EQ(tooSmall[i], kCanary) << "written past the buffer at " << i;
        }
    }
}

// clang-format off
std::vector<FromWideCase> FromWideRows() {
    // What a page cannot hold becomes "?" in the single-byte pages, as no default character is
    // passed, and the bytes EF BF BD, which are U+FFFD, in UTF-8. The value above U+10FFFF is
    // built with a cast because no character literal can name it.
    return {
        {"Empty",                    CP_UTF8, L""s,               ""s},
        {"AsciiUtf8",                CP_UTF8, L"Dial-up 1"s,      "Dial-up 1"s},
        {"AsciiSystemCodePage",      CP_ACP,  L"internet"s,       "internet"s},
        {"TwoByteUtf8",              CP_UTF8, L"\u00E9"s,         "\xC3\xA9"s},
        {"ThreeByteUtf8",            CP_UTF8, L"\u20AC"s,         "\xE2\x82\xAC"s},
        {"FourByteUtf8",             CP_UTF8, L"\U0001F600"s,     "\xF0\x9F\x98\x80"s},
        {"LoneSurrogateUtf8",        CP_UTF8, L"a\xD800z"s,       "a\xEF\xBF\xBDz"s},
        {"Windows1252",              1252,    L"\u20AC\u00E9"s,   "\x80\xE9"s},
        {"UndefinedIn1252",          1252,    L"\u0081"s,         "\x81"s},
        {"UnrepresentableIn1252",    1252,    L"a\u4E2Dz"s,       "a?z"s},
        {"Latin1",                   28591,   L"\u00FF"s,         "\xFF"s},
        {"UnrepresentableInLatin1",  28591,   L"\u4E2D"s,         "?"s},
        {"UnrepresentableInUsAscii", 20127,   L"a\u4E2D"s,        "a?"s},
#if !defined(_WIN32)
        {"BeyondU10FFFFUtf8",        CP_UTF8, std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"s},
        // Windows maps it to the nearest ASCII letter ("best fit").
        {"NoBestFitInUsAscii",       20127,   L"\u00E9"s,         "?"s},
#endif
    };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, FromWideTest, testing::ValuesIn(FromWideRows()), RowName<FromWideCase>);

TEST(FromWideDefaultCharTest, SingleByteCodePageUsesTheGivenDefaultAndReportsIt) {
    char buffer[8] = {};
    BOOL usedDefault = FALSE;
    // The count of 3 is "a", the substitute and the NUL.
    ASSERT_EQ(WideCharToMultiByte(1252, 0, L"a\u4E2D", -1, buffer, sizeof(buffer), "*", &usedDefault), 3);
    EXPECT_STREQ(buffer, "a*");
    EXPECT_TRUE(usedDefault);

    // Preset to the opposite of the expected value, so the check passes only if the call itself
    // writes FALSE.
    usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(1252, 0, L"ab", -1, buffer, sizeof(buffer), nullptr, &usedDefault), 3);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_FALSE(usedDefault);
}

struct FailureCase {
    const char* name;
    DWORD error;
    // A plain function pointer, so the lambdas in the rows cannot capture; their output goes to
    // the global buffers below.
    int (*call)();
};

void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.name;
}

class ConversionFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ConversionFailureTest, ReturnsZeroWithTheError) {
    SetLastError(0);
    EXPECT_EQ(GetParam().call(), 0);
    EXPECT_EQ(GetLastError(), GetParam().error);
}

// Eight elements hold "a" and its NUL with room to spare, so a row cannot fail for lack of space.
// The contents are never read.
wchar_t g_wide[8];
char g_narrow[8];

// clang-format off
std::vector<FailureCase> FailureRows() {
    // Each row spoils one argument and keeps the others valid, so the error can be laid to that
    // argument. A null output is refused here because it comes with a size of 8; with size 0 it
    // would be a size query.
    return {
        {"UnknownCodePageToWide", ERROR_INVALID_PARAMETER,
         [] { return MultiByteToWideChar(12345, 0, "a", -1, g_wide, 8); }},
        {"UnknownCodePageFromWide", ERROR_INVALID_PARAMETER,
         [] { return WideCharToMultiByte(12345, 0, L"a", -1, g_narrow, 8, nullptr, nullptr); }},
        {"ZeroCountToWide", ERROR_INVALID_PARAMETER,
         [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, g_wide, 8); }},
        {"ZeroCountFromWide", ERROR_INVALID_PARAMETER,
         [] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 0, g_narrow, 8, nullptr, nullptr); }},
        {"NullInputToWide", ERROR_INVALID_PARAMETER,
         [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, g_wide, 8); }},
        {"NullOutputWithASizeToWide", ERROR_INVALID_PARAMETER,
         [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 8); }},
        {"NegativeOutputSizeFromWide", ERROR_INVALID_PARAMETER,
         [] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, g_narrow, -1, nullptr, nullptr); }},
#if !defined(_WIN32)
        // Windows refuses these three as well; Wine accepts them.
        {"DefaultCharWithUtf8", ERROR_INVALID_PARAMETER,
         [] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, g_narrow, 8, "?", nullptr); }},
        {"UsedDefaultFlagWithUtf8", ERROR_INVALID_PARAMETER,
         [] { BOOL used = FALSE; return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, g_narrow, 8, nullptr, &used); }},
        {"FlagsWithUtf8ToWide", ERROR_INVALID_FLAGS,
         [] { return MultiByteToWideChar(CP_UTF8, 1, "a", -1, g_wide, 8); }},
        // A code page Windows knows, outside the stand-in's subset.
        {"CodePageOutsideTheSubset", ERROR_INVALID_PARAMETER,
         [] { return MultiByteToWideChar(932, 0, "a", -1, g_wide, 8); }},
#endif
    };
}
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, ConversionFailureTest, testing::ValuesIn(FailureRows()), RowName<FailureCase>);

// Each thread converts with its own descriptors; a shared or mixed-up one
// shows as a wrong result here, and as a race under ThreadSanitizer.
TEST(ConversionThreadTest, ConversionsOnManyThreadsAtOnceAgree) {
    // One text in three encodings, so either conversion can be checked against the other side's
    // constant on both pages.
    const std::string utf8 = "VORTAN \xE2\x82\xAC \xC3\xA9t\xC3\xA9";
    const std::wstring wide = L"VORTAN \u20AC \u00E9t\u00E9";
    const std::string cp1252 = "VORTAN \x80 \xE9t\xE9";
    constexpr int kThreads = 8;
    // One counter per thread, allocated before the threads start, so they need no lock: no two
    // threads write the same element.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Zeroed on each pass, so a conversion that writes nothing compares as an empty
                // string and counts as a mismatch; the return values are not looked at.
                wchar_t wideOut[64] = {};
                char narrowOut[64] = {};
                // Each thread changes page on every pass, and neighbours start on different ones:
                // at i = 0 thread 0 uses UTF-8 and thread 1 uses 1252.
                const UINT page = (i + t) % 2 == 0 ? CP_UTF8 : 1252u;
                const std::string& narrow = page == CP_UTF8 ? utf8 : cp1252;
                MultiByteToWideChar(page, 0, narrow.c_str(), -1, wideOut, 64);
                WideCharToMultiByte(page, 0, wide.c_str(), -1, narrowOut, 64, nullptr, nullptr);
                if (wide != wideOut || narrow != narrowOut) {
                    ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    // The counters may be read only after every thread has ended.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Comparing the whole vector shows on failure which threads went wrong and in how many of
    // their 200 passes.
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
