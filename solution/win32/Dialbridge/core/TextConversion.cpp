// AnsiToWide and WideToAnsi: the system's conversions with a wiped buffer.
#include "TextConversion.h"

#include <memory>
#include <new>

#include "Wipe.h"

namespace {

// A zero-filled conversion buffer that is wiped before it is freed: the
// profile's texts, which hold the user's credentials, pass through
// WideToAnsi. Empty when it cannot be allocated.
template <class Char>
class WipedBuffer {
public:
    explicit WipedBuffer(int size) noexcept
        : size_(static_cast<size_t>(size)), data_(new (std::nothrow) Char[static_cast<size_t>(size)]()) {}
    ~WipedBuffer() { WipeMemory(data_.get(), size_ * sizeof(Char)); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    Char* get() const noexcept { return data_.get(); }

private:
    size_t size_;
    std::unique_ptr<Char[]> data_;
};

// The buffer's NUL-terminated text as a string; empty when memory runs out.
template <class Char>
std::basic_string<Char> Copy(const WipedBuffer<Char>& buffer) noexcept {
    try {
        return std::basic_string<Char>(buffer.get());
    } catch (...) {
        return std::basic_string<Char>();
    }
}

}  // namespace

// Both ask the system for the size first, then convert.

// Device and connection names are no secret: converted straight into the
// result, with no buffer to wipe. Most fit the inline room, and take one
// conversion; a longer one is measured first.
WideText::WideText(const char* text, UINT codePage) noexcept {
    if (text == nullptr) {
        return;
    }
    const int inlineRoom = static_cast<int>(kInline);
    int converted = MultiByteToWideChar(codePage, 0, text, -1, inline_, inlineRoom);
    if (converted > 0) {
        length_ = static_cast<size_t>(converted - 1);
        return;
    }
    const int size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (size <= 1) {
        return;
    }
    try {
        heap_.assign(static_cast<size_t>(size - 1), L'\0');
        // The string's own terminator takes the converted NUL.
        converted = MultiByteToWideChar(codePage, 0, text, -1, heap_.data(), size);
    } catch (...) {
        converted = 0;
    }
    if (converted > 0) {
        data_ = heap_.data();
        length_ = static_cast<size_t>(converted - 1);
    }
}

std::wstring AnsiToWide(const char* text, UINT codePage) noexcept {
    try {
        return std::wstring(WideText(text, codePage).View());
    } catch (...) {
        return std::wstring();
    }
}

std::string WideToAnsi(const wchar_t* text, UINT codePage) noexcept {
    if (text == nullptr) {
        return std::string();
    }
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    WipedBuffer<char> buffer(size);
    if (buffer.get() == nullptr ||
        WideCharToMultiByte(codePage, 0, text, -1, buffer.get(), size, nullptr, nullptr) == 0) {
        return std::string();
    }
    return Copy(buffer);
}
