// Message texts by string id, and the id for each library error.
#include "UserMessages.h"

#include <string>
#include <utility>

#include "CoreService.h"
#include "TextSink.h"

const wchar_t* ConnectErrorTextId(int32_t code) noexcept {
    switch (code) {
        case LibraryError::kRefused:
            return kMsgRefused;
        case LibraryError::kNoDevice:
        case LibraryError::kNoDeviceOther:
            return kMsgNoDevice;
        default:
            return kMsgOtherError;
    }
}

namespace {

// One locale text, copied as it is handed in.
struct TextCopy final : CoreTextSink {
    void Receive(const wchar_t* const* texts, uint32_t count) override {
        text.assign(count != 0 && texts[0] != nullptr ? texts[0] : L"");
    }
    void Failed() noexcept override { text.clear(); }
    std::wstring text;
};

}  // namespace

std::wstring CoreService::LoadModuleText(const wchar_t* id) const {
    TextCopy out;
    calls.loadText(calls.context, id, 0, &out);
    return std::move(out.text);
}

std::wstring CoreService::ConnectErrorText(int32_t code) const {
    return LoadModuleText(ConnectErrorTextId(code));
}
