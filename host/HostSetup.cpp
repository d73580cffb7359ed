// SampleHost's set-up: what it answers, decided before the module runs.
#include "HostRegistry.h"

using samplehost::Index;

// QueryService looks at this after counting and recording the lookup, then answers -1. Absent wins
// over SetWrongInterface when both are set.
void SampleHost::SetServiceAbsent(ServiceKind service, bool absent) {
    std::lock_guard lock(state_->mutex);
    state_->absent[Index(service)] = absent;
}

// Has no effect for Trace, which QueryService hands out as usual.
void SampleHost::SetWrongInterface(ServiceKind service, bool wrong) {
    std::lock_guard lock(state_->mutex);
    state_->wrong[Index(service)] = wrong;
}

// One call at a time: a new value replaces the last, and Nothing ends the throwing.
void SampleHost::SetThrowing(HostThrow which) {
    std::lock_guard lock(state_->mutex);
    state_->throwing = which;
}

// Replaces a profile of the same name as a whole; texts of the old one are not merged in.
void SampleHost::SetProfile(const std::wstring& name, const ProfileData& profile) {
    std::lock_guard lock(state_->mutex);
    state_->profiles[name] = profile;
}

void SampleHost::RemoveProfile(const std::wstring& name) {
    std::lock_guard lock(state_->mutex);
    state_->profiles.erase(name);
}

// The key is id and module together, so the same id under another module is a separate text.
void SampleHost::SetText(const std::wstring& id, const std::wstring& module, const std::wstring& text) {
    std::lock_guard lock(state_->mutex);
    state_->texts[{id, module}] = text;
}

void SampleHost::RemoveText(const std::wstring& id, const std::wstring& module) {
    std::lock_guard lock(state_->mutex);
    state_->texts.erase({id, module});
}

// Takes no lock of its own: each SetText locks the mutex, and std::mutex must not be locked twice
// by one thread.
void SampleHost::SetDialbridgeMessages() {
    using namespace DialbridgeText;
    SetText(kConnectId, kModule, kConnect);
    SetText(kNoProfileId, kModule, kNoProfile);
    SetText(kNoDeviceId, kModule, kNoDevice);
    SetText(kError38Id, kModule, kError38);
    SetText(kOtherErrorId, kModule, kOtherError);
}

// Turns off events and trace lines; the counts of queries, releases and misuse go on.
void SampleHost::SetRecording(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->recording = enabled;
}
