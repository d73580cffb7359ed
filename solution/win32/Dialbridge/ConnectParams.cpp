#include "ConnectParams.h"

#include <cstring>
#include <cwchar>

#include "TextConversion.h"

namespace {

bool IsTrue(const wchar_t* text) {
    return text != nullptr && std::wcscmp(text, L"true") == 0;
}

// The conversion of the first `length` wide characters of `text`.
std::string ConvertPrefix(const wchar_t* text, size_t length) {
    std::wstring prefix(text, length);
    std::string converted = WideToAnsi(prefix.c_str(), CP_ACP);
    SecureZeroMemory(prefix.data(), prefix.size() * sizeof(wchar_t));
    return converted;
}

// True when `length` would end between the two halves of a UTF-16 surrogate
// pair (never on platforms where wchar_t holds a whole character).
bool SplitsSurrogatePair(const wchar_t* text, size_t length) {
    if (sizeof(wchar_t) != 2 || length == 0) {
        return false;
    }
    const auto unit = static_cast<uint32_t>(text[length - 1]);
    return unit >= 0xD800 && unit <= 0xDBFF;
}

template <size_t N>
void FillTextField(char (&field)[N], const wchar_t* text) {
    std::string converted = ConvertProfileText(text, N - 1);
    std::memcpy(field, converted.data(), converted.size());
    WipeText(converted);
}

}  // namespace

void WipeText(std::string& text) noexcept {
    SecureZeroMemory(text.data(), text.size());
}

// A text too long for its field is cut rather than refused: the attempt goes
// on, as it does for a text that cannot be converted, and the library decides.
// The cut is made on whole wide characters (never inside a surrogate pair),
// so it never splits a multi-byte character in any code page: the longest
// fitting prefix is found by bisection over the wide text.
std::string ConvertProfileText(const wchar_t* text, size_t maxBytes) {
    if (text == nullptr) {
        return std::string();
    }
    std::string converted = WideToAnsi(text, CP_ACP);
    if (converted.size() <= maxBytes) {
        return converted;
    }
    WipeText(converted);
    size_t fits = 0;                     // a prefix length known to fit
    size_t tooLong = std::wcslen(text);  // a prefix length known not to fit
    while (tooLong - fits > 1) {
        const size_t middle = fits + (tooLong - fits) / 2;
        std::string candidate = ConvertPrefix(text, middle);
        const bool fitsField = candidate.size() <= maxBytes;
        WipeText(candidate);
        (fitsField ? fits : tooLong) = middle;
    }
    if (SplitsSurrogatePair(text, fits)) {
        --fits;
    }
    return ConvertPrefix(text, fits);
}

void FillConnectParams(NdisConnectParams& params, INetConnectProfile& profile) {
    FillTextField(params.text1, profile.GetConnectText1());
    FillTextField(params.text2, profile.GetConnectText2());
    FillTextField(params.text3, profile.GetConnectText3());
    FillTextField(params.text4, profile.GetConnectText4());
    FillTextField(params.text5, profile.GetConnectText5());
    FillTextField(params.text6, profile.GetConnectText6());
    FillTextField(params.text7, profile.GetConnectText7());
    FillTextField(params.text8, profile.GetConnectText8());
    uint32_t options = 0;
    if (IsTrue(profile.GetConnectOption1())) {
        options |= NdisConnectParams::kOption1;
    }
    if (IsTrue(profile.GetConnectOption2())) {
        options |= NdisConnectParams::kOption2;
    }
    params.options = options;
}
