// The parameter block's text fields and options, from the profile's texts.
#include "ConnectParams.h"

#include <cstring>
#include <cwchar>

#include "TextConversion.h"
#include "Wipe.h"

namespace {

bool IsTrue(const wchar_t* text) {
    return text != nullptr && std::wcscmp(text, L"true") == 0;
}

// The conversion of the first `length` wide characters of `text`.
std::string ConvertPrefix(const wchar_t* text, size_t length) {
    std::wstring prefix(text, length);
    std::string converted = WideToAnsi(prefix.c_str(), CP_ACP);
    WipeText(prefix);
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

void FillTextField(char* field, size_t fieldSize, const wchar_t* text) {
    std::string converted = ConvertProfileText(text, fieldSize - 1);
    std::memcpy(field, converted.data(), converted.size());
    WipeText(converted);
}

}  // namespace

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

void ProfileFill::Receive(const wchar_t* const* texts, uint32_t count) {
    char* const textFields[] = {params.text1, params.text2, params.text3, params.text4,
                                params.text5, params.text6, params.text7, params.text8};
    constexpr uint32_t kTextFields = sizeof(textFields) / sizeof(textFields[0]);
    static_assert(kTextFields + 2 == CORE_PROFILE_TEXTS);
    for (uint32_t i = 0; i < count && i < kTextFields; ++i) {
        FillTextField(textFields[i], NdisConnectParams::kTextFieldSize, texts[i]);
    }
    if (count > kTextFields && IsTrue(texts[kTextFields])) {
        params.options |= NdisConnectParams::kOption1;
    }
    if (count > kTextFields + 1 && IsTrue(texts[kTextFields + 1])) {
        params.options |= NdisConnectParams::kOption2;
    }
}
