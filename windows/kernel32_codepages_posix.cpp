// MultiByteToWideChar and WideCharToMultiByte of the Win32 stand-in, on glibc
// iconv.

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "windows.h"

namespace {

enum class Page { Utf8, Ascii, Windows1252, Latin1 };
constexpr std::size_t kPageCount = 4;

enum Direction { kToWide = 0, kFromWide = 1 };

bool FindPage(UINT codePage, Page& page) {
    switch (codePage) {
        case CP_ACP:  // the stand-in's system code page, in which the connection library's texts are read and written
        case CP_UTF8:
            page = Page::Utf8;
            return true;
        case 20127:
            page = Page::Ascii;
            return true;
        case 1252:
            page = Page::Windows1252;
            return true;
        case 28591:
            page = Page::Latin1;
            return true;
        default:
            return false;
    }
}

const char* IconvName(Page page) {
    switch (page) {
        case Page::Utf8:
            return "UTF-8";
        case Page::Ascii:
            return "ASCII";
        case Page::Windows1252:
            return "CP1252";
        case Page::Latin1:
            return "ISO-8859-1";
    }
    return "";
}

// The five bytes that code page 1252 leaves undefined. Windows maps them to
// the C1 controls of the same value, in both directions, and so does the
// stand-in; glibc refuses them.
bool IsUndefinedIn1252(uint32_t value) {
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// An iconv descriptor carries conversion state, so it may not serve two
// threads at once, and opening one is slow: each thread keeps its own, opened
// on first use and closed when the thread ends.
class DescriptorCache {
public:
    DescriptorCache() = default;
    DescriptorCache(const DescriptorCache&) = delete;
    DescriptorCache& operator=(const DescriptorCache&) = delete;

    ~DescriptorCache() {
        for (auto& pair : slots_) {
            for (iconv_t descriptor : pair) {
                if (descriptor != nullptr) {
                    iconv_close(descriptor);
                }
            }
        }
    }

    // A descriptor in its initial state, or null when iconv cannot open it.
    iconv_t Get(Page page, Direction direction) {
        iconv_t& slot = slots_[static_cast<std::size_t>(page)][direction];
        if (slot == nullptr) {
            const char* name = IconvName(page);
            const iconv_t opened = direction == kToWide ? iconv_open("WCHAR_T", name) : iconv_open(name, "WCHAR_T");
            if (opened == reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1))) {
                return nullptr;
            }
            slot = opened;
        }
        iconv(slot, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }

private:
    iconv_t slots_[kPageCount][2] = {};
};

thread_local DescriptorCache t_descriptors;

// Collects the converted text: only counts it for a size query, or copies it
// into the caller's buffer, never past its end.
template <class Char>
class Output {
public:
    Output(Char* buffer, int capacity)
        : buffer_(capacity == 0 ? nullptr : buffer), capacity_(static_cast<std::size_t>(capacity)) {}

    // False when the text does not fit the caller's buffer.
    bool Append(const Char* text, std::size_t length) {
        if (buffer_ != nullptr) {
            if (length > capacity_ - count_) {
                return false;
            }
            std::copy_n(text, length, buffer_ + count_);
        }
        count_ += length;
        return true;
    }

    std::size_t Count() const { return count_; }

private:
    Char* buffer_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

// Converts input[0, count) with iconv. `rejects(input, i, count)` names the
// elements that iconv would pass although the code page forbids them (glibc's
// UTF-8 runs past U+10FFFF); those, and each element iconv refuses, are handed
// to `substitute` one element at a time, so one bad byte or character gives one
// substitute. Reads only the given elements. False when the output is full.
template <class In, class Out, class Rejects, class Substitute>
bool Convert(iconv_t descriptor, const In* input, std::size_t count, Output<Out>& output, Rejects rejects,
             Substitute substitute) {
    std::size_t position = 0;
    while (position < count) {
        std::size_t end = position;
        while (end < count && !rejects(input, end, count)) {
            ++end;
        }
        // glibc's iconv takes the input as char** but does not write through it.
        char* in = const_cast<char*>(reinterpret_cast<const char*>(input + position));
        std::size_t inLeft = (end - position) * sizeof(In);
        while (inLeft > 0) {
            Out chunk[64];
            char* out = reinterpret_cast<char*>(chunk);
            std::size_t outLeft = sizeof(chunk);
            const std::size_t result = iconv(descriptor, &in, &inLeft, &out, &outLeft);
            const bool refused = result == static_cast<std::size_t>(-1) && errno != E2BIG;
            if (!output.Append(chunk, (sizeof(chunk) - outLeft) / sizeof(Out))) {
                return false;
            }
            if (refused) {
                // EILSEQ: invalid or not representable; EINVAL: a sequence cut
                // short by the end of the run. Either way one element goes.
                if (!substitute(input[end - inLeft / sizeof(In)], output)) {
                    return false;
                }
                in += sizeof(In);
                inLeft -= sizeof(In);
            }
        }
        if (end < count) {
            if (!substitute(input[end], output)) {
                return false;
            }
            ++end;
        }
        position = end;
    }
    return true;
}

int Finish(bool fitted, std::size_t count) {
    if (!fitted || count > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(count);
}

// The checks both conversions begin with: a known code page and no flags.
bool AcceptPageAndFlags(UINT codePage, DWORD flags, Page& page) {
    if (!FindPage(codePage, page)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide, int wideCount) {
    Page page{};
    if (!AcceptPageAndFlags(codePage, flags, page)) {
        return 0;
    }
    if (multiByte == nullptr || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
        (wide == nullptr && wideCount > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const iconv_t descriptor = t_descriptors.Get(page, kToWide);
    if (descriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: NUL-terminated, and the NUL is converted too.
    const std::size_t count =
        multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(multiByteCount);
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);

    // A lead byte of a sequence beyond U+10FFFF: F5..FF, or F4 followed by 90 or more.
    const auto rejects = [page](const unsigned char* in, std::size_t i, std::size_t n) {
        return page == Page::Utf8 && (in[i] >= 0xF5 || (in[i] == 0xF4 && i + 1 < n && in[i + 1] >= 0x90));
    };
    const auto substitute = [page](unsigned char byte, Output<wchar_t>& out) {
        const wchar_t replacement =
            page == Page::Windows1252 && IsUndefinedIn1252(byte) ? static_cast<wchar_t>(byte) : L'\uFFFD';
        return out.Append(&replacement, 1);
    };
    Output<wchar_t> output(wide, wideCount);
    const bool fitted = Convert(descriptor, bytes, count, output, rejects, substitute);
    return Finish(fitted, output.Count());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte, int multiByteCount,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    Page page{};
    if (!AcceptPageAndFlags(codePage, flags, page)) {
        return 0;
    }
    if (wide == nullptr || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
        (multiByte == nullptr && multiByteCount > 0) ||
        (page == Page::Utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const iconv_t descriptor = t_descriptors.Get(page, kFromWide);
    if (descriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t count = wideCount == -1 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wideCount);
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }

    // Surrogates are not characters, and glibc's UTF-8 would encode values
    // past U+10FFFF. No single-byte code page holds a character outside the
    // Basic Multilingual Plane, and glibc's iconv silently drops some of them
    // (the tag characters U+E0000 to U+E007F) instead of refusing them.
    const auto rejects = [page](const wchar_t* in, std::size_t i, std::size_t /*n*/) {
        const auto value = static_cast<uint32_t>(in[i]);
        if (page != Page::Utf8) {
            return value > 0xFFFF;
        }
        return value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
    };
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    const auto substitute = [page, fallback, usedDefaultChar](wchar_t character, Output<char>& out) {
        if (page == Page::Utf8) {
            return out.Append("\xEF\xBF\xBD", 3);
        }
        const auto value = static_cast<uint32_t>(character);
        if (page == Page::Windows1252 && IsUndefinedIn1252(value)) {
            const char byte = static_cast<char>(value);
            return out.Append(&byte, 1);
        }
        if (usedDefaultChar != nullptr) {
            *usedDefaultChar = TRUE;
        }
        return out.Append(&fallback, 1);
    };
    Output<char> output(multiByte, multiByteCount);
    const bool fitted = Convert(descriptor, wide, count, output, rejects, substitute);
    return Finish(fitted, output.Count());
}

}  // extern "C"
