#include "HostRegistry.h"

#include <windows.h>

#include <cstdio>

namespace {

// Released objects stay allocated until this many later ones were released:
// a late call on one is then counted as misuse rather than a use of freed
// memory, and long benchmark runs still do not pile them up.
constexpr size_t kReleasedKept = 4096;

}  // namespace

namespace samplehost {

const char* KindName(HostObjectKind kind) {
    switch (kind) {
        case HostObjectKind::DeviceMgr:
            return "DeviceMgr";
        case HostObjectKind::ProfileMgr:
            return "ProfileMgr";
        case HostObjectKind::Profile:
            return "Profile";
        case HostObjectKind::LocaleMgr:
            return "LocaleMgr";
        case HostObjectKind::Trace:
            return "Trace";
        case HostObjectKind::Stray:
            return "Stray";
    }
    return "?";
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "(null)";
    }
    std::string out;
    for (; *text != L'\0'; ++text) {
        out += (*text > 0 && *text < 0x80) ? static_cast<char>(*text) : '?';
    }
    return out;
}

std::optional<std::wstring> Copy(const wchar_t* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::wstring(text);
}

uint32_t ThreadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

std::string SlotName(int slot) {
    char name[24];
    std::snprintf(name, sizeof(name), "Operation%02d", slot);
    return name;
}

void HostObject::Touch(const std::string& operation) {
    std::string text = std::string(KindName(kind_)) + "." + operation;
    if (released_) {
        ++state_.misuse;
        text += " after Release";
    }
    state_.Event(std::move(text));
}

int32_t HostObject::Unused(const std::string& operation) {
    std::lock_guard lock(state_.mutex);
    Touch(operation);
    return 0;
}

void HostObject::End() noexcept {
    std::lock_guard lock(state_.mutex);
    if (released_) {
        ++state_.misuse;
        RecordQuietly(".Release again");
        return;
    }
    ++state_.counts[Index(kind_)].released;
    if (kind_ == HostObjectKind::Trace) {
        // The trace service lives as long as the host; releasing it is a
        // fault of the caller, and it stays usable.
        ++state_.misuse;
        RecordQuietly(".Release");
        return;
    }
    released_ = true;
    RecordQuietly(".Release");
    try {
        auto found = state_.live.find(this);
        if (found != state_.live.end()) {
            state_.released.push_back(std::move(found->second));
            state_.live.erase(found);
            if (state_.released.size() > kReleasedKept) {
                state_.released.pop_front();
            }
        }
    } catch (...) {
        // The object stays among the live ones; it is freed with the host.
    }
}

void HostObject::RecordQuietly(const char* what) noexcept {
    try {
        state_.Event(std::string(KindName(kind_)) + what);
    } catch (...) {
    }
}

}  // namespace samplehost
