// The sample host's registry of the objects it hands out (inside the host
// library only): the state every object shares, and the part of each object
// that records its calls and its release.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SampleHost.h"

namespace samplehost {

class HostObject;

const char* KindName(HostObjectKind kind);

inline size_t Index(ServiceKind kind) {
    return static_cast<size_t>(kind);
}

inline size_t Index(HostObjectKind kind) {
    return static_cast<size_t>(kind);
}

// Event texts are short ASCII; other characters show as '?'.
std::string Narrow(const wchar_t* text);
std::optional<std::wstring> Copy(const wchar_t* text);
uint32_t ThreadId();
// "Operation03": how a call on placeholder slot 3 is recorded.
std::string SlotName(int slot);

}  // namespace samplehost

struct SampleHost::State {
    mutable std::mutex mutex;

    // Set-up; guarded by mutex.
    std::array<bool, kServiceKindCount> absent{};
    std::array<bool, kServiceKindCount> wrong{};
    std::map<std::wstring, ProfileData> profiles;
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> texts;
    bool recording = true;
    HostThrow throwing = HostThrow::Nothing;

    // Counts; guarded by mutex.
    std::array<int, kServiceKindCount> queries{};
    int unknownQueries = 0;
    std::array<ObjectCounts, kHostObjectKindCount> counts{};
    int misuse = 0;

    // Records; guarded by mutex.
    std::vector<SinkCall> sinkCalls;
    std::vector<IDeviceMgrEvent*> registeredSinks;
    std::vector<ProfileRequest> profileRequests;
    std::vector<LocaleRequest> localeRequests;
    std::vector<TraceLine> traceLines;
    std::vector<std::string> events;

    // The objects handed out; guarded by mutex.
    std::unordered_map<const samplehost::HostObject*, std::unique_ptr<samplehost::HostObject>> live;
    std::deque<std::unique_ptr<samplehost::HostObject>> released;
    // The trace service: one object for the host's life, never in `live`.
    std::unique_ptr<samplehost::HostObject> trace;
    ITraceService* traceFace = nullptr;

    // Called with mutex held.
    void Event(std::string text) {
        if (recording) {
            events.push_back(std::move(text));
        }
    }

    // Throws when `call` is the one set to throw. Called with mutex held.
    void ThrowIf(HostThrow call) const {
        if (throwing == call) {
            throw std::runtime_error("a host call that fails");
        }
    }

    // Hands out `object`: the host keeps it. Called with mutex held.
    template <class T>
    T* Keep(std::unique_ptr<T> object);
};

namespace samplehost {

// The part every handed-out object shares: its kind and whether the module
// has released it. Calls go through Touch (and Release through End), which
// record them and count those on released objects.
class HostObject {
public:
    HostObject(SampleHost::State& state, HostObjectKind kind) : state_(state), kind_(kind) {}
    virtual ~HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    HostObjectKind Kind() const { return kind_; }

protected:
    // Records the call `operation`. Called with state_.mutex held.
    void Touch(const std::string& operation);
    void Touch(const char* operation) { Touch(std::string(operation)); }

    // A call that only records itself and answers 0 (GetLastError, the
    // placeholder slots). Takes state_.mutex.
    int32_t Unused(const std::string& operation);

    // Release(): marks the object released and moves it to the released
    // objects. It is not freed here: a later call must still find it. Never
    // throws: the records it makes on the way are dropped when memory runs
    // out, the release itself always counts.
    void End() noexcept;

    SampleHost::State& state_;

private:
    void RecordQuietly(const char* what) noexcept;

    const HostObjectKind kind_;
    bool released_ = false;  // guarded by state_.mutex
};

// A handed-out object of interface (or HostDefaults.h base) `Base`:
// Release ends it, GetLastError only records itself.
template <class Base>
class HostFake : public Base, public HostObject {
public:
    HostFake(SampleHost::State& state, HostObjectKind kind) : HostObject(state, kind) {}

    void Release() override { End(); }
    int32_t GetLastError() override { return Unused("GetLastError"); }
};

// The same for an interface with placeholder slots, each recorded as
// "Kind.OperationNN".
template <class Defaults>
class HostFakeWithSlots : public HostFake<Defaults> {
public:
    using HostFake<Defaults>::HostFake;

protected:
    int32_t Placeholder(typename Defaults::Operation, int slot) override { return this->Unused(SlotName(slot)); }
};

// The services, each made and kept in `state` (called with state.mutex held)
// and handed out as the face the lookup gives.
IBaseInterface* HandOutDeviceMgr(SampleHost::State& state);
IBaseInterface* HandOutProfileMgr(SampleHost::State& state);
IBaseInterface* HandOutLocaleMgr(SampleHost::State& state);
// Makes the host's one trace service into state.trace and state.traceFace.
void MakeTraceService(SampleHost::State& state);

}  // namespace samplehost

template <class T>
T* SampleHost::State::Keep(std::unique_ptr<T> object) {
    T* raw = object.get();
    live.emplace(static_cast<const samplehost::HostObject*>(raw), std::move(object));
    ++counts[samplehost::Index(raw->Kind())].handedOut;
    return raw;
}
