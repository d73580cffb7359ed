#include "SampleHost.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Released objects stay allocated until this many later ones were released:
// a late call on one is then counted as misuse rather than a use of freed
// memory, and long benchmark runs still do not pile them up.
constexpr size_t kReleasedKept = 4096;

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

HostObjectKind ObjectKindOf(ServiceKind service) {
    switch (service) {
        case ServiceKind::DeviceMgr:
            return HostObjectKind::DeviceMgr;
        case ServiceKind::ProfileMgr:
            return HostObjectKind::ProfileMgr;
        case ServiceKind::LocaleMgr:
            return HostObjectKind::LocaleMgr;
        case ServiceKind::Trace:
            return HostObjectKind::Trace;
    }
    return HostObjectKind::Stray;
}

struct ServiceEntry {
    ServiceKind kind;
    const char* id;
    uint32_t number;
};

constexpr std::array<ServiceEntry, kServiceKindCount> kServices = {{
    {ServiceKind::DeviceMgr, HostService::kDeviceMgrId, HostService::kDeviceMgrNumber},
    {ServiceKind::ProfileMgr, HostService::kProfileMgrId, HostService::kProfileMgrNumber},
    {ServiceKind::LocaleMgr, HostService::kLocaleMgrId, HostService::kLocaleMgrNumber},
    {ServiceKind::Trace, HostService::kTraceId, HostService::kTraceNumber},
}};

size_t Index(ServiceKind kind) {
    return static_cast<size_t>(kind);
}

size_t Index(HostObjectKind kind) {
    return static_cast<size_t>(kind);
}

// Event texts are short ASCII; other characters show as '?'.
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

class HostObject;

}  // namespace

struct SampleHost::State {
    mutable std::mutex mutex;

    // Set-up; guarded by mutex.
    std::array<bool, kServiceKindCount> absent{};
    std::array<bool, kServiceKindCount> wrong{};
    std::map<std::wstring, ProfileData> profiles;
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> texts;
    bool recording = true;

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
    std::unordered_map<const HostObject*, std::unique_ptr<HostObject>> live;
    std::deque<std::unique_ptr<HostObject>> released;
    std::unique_ptr<HostObject> trace;

    // Called with mutex held.
    void Event(std::string text) {
        if (recording) {
            events.push_back(std::move(text));
        }
    }

    // Hands out `object`: the host keeps it. Called with mutex held.
    template <class T>
    T* Keep(std::unique_ptr<T> object);
};

namespace {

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
    void Touch(const std::string& operation) {
        std::string text = std::string(KindName(kind_)) + "." + operation;
        if (released_) {
            ++state_.misuse;
            text += " after Release";
        }
        state_.Event(std::move(text));
    }

    void Touch(const char* operation) { Touch(std::string(operation)); }

    // Release(): marks the object released and moves it to the released
    // objects. It is not freed here: a later call must still find it. A
    // host's Release never throws: the records it makes on the way are
    // dropped when memory runs out, the release itself always counts.
    void End() noexcept {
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

    void RecordQuietly(const char* what) noexcept {
        try {
            state_.Event(std::string(KindName(kind_)) + what);
        } catch (...) {
        }
    }

    SampleHost::State& state_;

private:
    const HostObjectKind kind_;
    bool released_ = false;  // guarded by state_.mutex
};

class CDeviceMgrImpl final : public IDeviceMgr, public HostObject {
public:
    explicit CDeviceMgrImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::DeviceMgr) {}

    void Release() override { End(); }
    int32_t GetLastError() override { return Unused("GetLastError"); }
    int32_t DeviceMgrOperation03() override { return Unused("Operation03"); }
    int32_t DeviceMgrOperation04() override { return Unused("Operation04"); }
    int32_t DeviceMgrOperation05() override { return Unused("Operation05"); }
    int32_t DeviceMgrOperation06() override { return Unused("Operation06"); }
    int32_t DeviceMgrOperation07() override { return Unused("Operation07"); }
    int32_t DeviceMgrOperation08() override { return Unused("Operation08"); }
    int32_t DeviceMgrOperation09() override { return Unused("Operation09"); }
    int32_t DeviceMgrOperation10() override { return Unused("Operation10"); }
    int32_t DeviceMgrOperation11() override { return Unused("Operation11"); }
    int32_t DeviceMgrOperation12() override { return Unused("Operation12"); }
    int32_t DeviceMgrOperation13() override { return Unused("Operation13"); }
    int32_t DeviceMgrOperation14() override { return Unused("Operation14"); }
    int32_t DeviceMgrOperation15() override { return Unused("Operation15"); }

    bool RegisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("RegisterEventSink");
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{true, sink});
        }
        state_.registeredSinks.push_back(sink);
        return true;
    }

    bool UnregisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("UnregisterEventSink");
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{false, sink});
        }
        return std::erase(state_.registeredSinks, sink) > 0;
    }

private:
    int32_t Unused(const char* operation) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        return 0;
    }
};

class CProfileImpl final : public INetConnectProfile, public HostObject {
public:
    CProfileImpl(SampleHost::State& state, ProfileData data)
        : HostObject(state, HostObjectKind::Profile), data_(std::move(data)) {}

    void Release() override { End(); }
    int32_t GetLastError() override { return Unused("GetLastError"); }

    bool IsValid() override {
        std::lock_guard lock(state_.mutex);
        Touch("IsValid");
        return data_.valid;
    }

    int32_t ProfileOperation04() override { return Unused("Operation04"); }
    int32_t ProfileOperation05() override { return Unused("Operation05"); }
    int32_t ProfileOperation06() override { return Unused("Operation06"); }
    int32_t ProfileOperation07() override { return Unused("Operation07"); }
    int32_t ProfileOperation08() override { return Unused("Operation08"); }
    const wchar_t* GetConnectText7() override { return Text("GetConnectText7", data_.texts[6]); }
    const wchar_t* GetConnectText8() override { return Text("GetConnectText8", data_.texts[7]); }
    int32_t ProfileOperation11() override { return Unused("Operation11"); }
    int32_t ProfileOperation12() override { return Unused("Operation12"); }
    const wchar_t* GetConnectText5() override { return Text("GetConnectText5", data_.texts[4]); }
    const wchar_t* GetConnectOption2() override { return Text("GetConnectOption2", data_.option2); }
    const wchar_t* GetConnectOption1() override { return Text("GetConnectOption1", data_.option1); }
    const wchar_t* GetConnectText6() override { return Text("GetConnectText6", data_.texts[5]); }
    const wchar_t* GetConnectText1() override { return Text("GetConnectText1", data_.texts[0]); }
    const wchar_t* GetConnectText2() override { return Text("GetConnectText2", data_.texts[1]); }
    const wchar_t* GetConnectText3() override { return Text("GetConnectText3", data_.texts[2]); }
    const wchar_t* GetConnectText4() override { return Text("GetConnectText4", data_.texts[3]); }

private:
    int32_t Unused(const char* operation) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        return 0;
    }

    // The profile's data never changes, so its texts stay valid as long as
    // the object does.
    const wchar_t* Text(const char* operation, const std::optional<std::wstring>& text) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        return text ? text->c_str() : nullptr;
    }

    const ProfileData data_;
};

class CProfileMgrImpl final : public INetConnectProfileMgr, public HostObject {
public:
    explicit CProfileMgrImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::ProfileMgr) {}

    void Release() override { End(); }

    int32_t GetLastError() override { return Unused("GetLastError"); }
    int32_t ProfileMgrOperation03() override { return Unused("Operation03"); }

    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override {
        std::lock_guard lock(state_.mutex);
        Touch("GetProfile " + Narrow(connectionName));
        CProfileImpl* profile = nullptr;
        if (connectionName != nullptr) {
            auto found = state_.profiles.find(connectionName);
            if (found != state_.profiles.end()) {
                profile = state_.Keep(std::make_unique<CProfileImpl>(state_, found->second));
            }
        }
        if (state_.recording) {
            state_.profileRequests.push_back(ProfileRequest{Copy(connectionName), value, profile != nullptr});
        }
        return profile;
    }

private:
    int32_t Unused(const char* operation) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        return 0;
    }
};

class CLocaleMgrImpl final : public ILocaleMgrService, public HostObject {
public:
    explicit CLocaleMgrImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::LocaleMgr) {}

    void Release() override { End(); }
    int32_t GetLastError() override { return Unused("GetLastError"); }
    int32_t LocaleOperation03() override { return Unused("Operation03"); }
    int32_t LocaleOperation04() override { return Unused("Operation04"); }
    int32_t LocaleOperation05() override { return Unused("Operation05"); }
    int32_t LocaleOperation06() override { return Unused("Operation06"); }

    // The text is copied into this object, so that it stays valid while the
    // test changes the host's texts; it lasts until the next GetString on
    // this object.
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override {
        std::lock_guard lock(state_.mutex);
        Touch("GetString " + Narrow(id));
        const wchar_t* answer = nullptr;
        if (id != nullptr && module != nullptr) {
            auto found = state_.texts.find({id, module});
            if (found != state_.texts.end()) {
                text_ = found->second;
                answer = text_.c_str();
            }
        }
        if (state_.recording) {
            state_.localeRequests.push_back(
                LocaleRequest{Copy(id), Copy(module), value, answer != nullptr, ThreadId()});
        }
        return answer;
    }

private:
    int32_t Unused(const char* operation) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        return 0;
    }

    std::wstring text_;  // guarded by state_.mutex
};

class CTraceServiceImpl final : public ITraceService, public HostObject {
public:
    explicit CTraceServiceImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::Trace) {}

    void Release() override { End(); }

    int32_t GetLastError() override {
        std::lock_guard lock(state_.mutex);
        Touch("GetLastError");
        return 0;
    }

    int32_t WriteTrace(int32_t level, const char* module, const char* file, int32_t line, const char* text) override {
        std::lock_guard lock(state_.mutex);
        Touch("WriteTrace");
        if (state_.recording) {
            state_.traceLines.push_back(
                TraceLine{level, module != nullptr ? std::optional<std::string>(module) : std::nullopt,
                          file != nullptr ? file : "", line, text != nullptr ? text : "", ThreadId()});
        }
        return 0;
    }
};

// Given in place of a service by SetWrongInterface: it is no service at all.
class CStrayImpl final : public IBaseInterface, public HostObject {
public:
    explicit CStrayImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::Stray) {}

    void Release() override { End(); }

    int32_t GetLastError() override {
        std::lock_guard lock(state_.mutex);
        Touch("GetLastError");
        return 0;
    }
};

}  // namespace

template <class T>
T* SampleHost::State::Keep(std::unique_ptr<T> object) {
    T* raw = object.get();
    live.emplace(static_cast<const HostObject*>(raw), std::move(object));
    ++counts[Index(raw->Kind())].handedOut;
    return raw;
}

SampleHost::SampleHost() : state_(std::make_unique<State>()) {
    state_->trace = std::make_unique<CTraceServiceImpl>(*state_);
}

SampleHost::~SampleHost() = default;

void SampleHost::SetServiceAbsent(ServiceKind service, bool absent) {
    std::lock_guard lock(state_->mutex);
    state_->absent[Index(service)] = absent;
}

void SampleHost::SetWrongInterface(ServiceKind service, bool wrong) {
    std::lock_guard lock(state_->mutex);
    state_->wrong[Index(service)] = wrong;
}

void SampleHost::SetProfile(const std::wstring& name, const ProfileData& profile) {
    std::lock_guard lock(state_->mutex);
    state_->profiles[name] = profile;
}

void SampleHost::RemoveProfile(const std::wstring& name) {
    std::lock_guard lock(state_->mutex);
    state_->profiles.erase(name);
}

void SampleHost::SetText(const std::wstring& id, const std::wstring& module, const std::wstring& text) {
    std::lock_guard lock(state_->mutex);
    state_->texts[{id, module}] = text;
}

void SampleHost::RemoveText(const std::wstring& id, const std::wstring& module) {
    std::lock_guard lock(state_->mutex);
    state_->texts.erase({id, module});
}

void SampleHost::SetDialbridgeMessages() {
    using namespace DialbridgeText;
    SetText(kConnectId, kModule, kConnect);
    SetText(kNoProfileId, kModule, kNoProfile);
    SetText(kNoDeviceId, kModule, kNoDevice);
    SetText(kError38Id, kModule, kError38);
    SetText(kOtherErrorId, kModule, kOtherError);
}

void SampleHost::SetRecording(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->recording = enabled;
}

int SampleHost::QueryCount(ServiceKind service) const {
    std::lock_guard lock(state_->mutex);
    return state_->queries[Index(service)];
}

int SampleHost::UnknownQueryCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->unknownQueries;
}

ObjectCounts SampleHost::Counts(HostObjectKind kind) const {
    std::lock_guard lock(state_->mutex);
    return state_->counts[Index(kind)];
}

bool SampleHost::AllReleased() const {
    std::lock_guard lock(state_->mutex);
    for (HostObjectKind kind :
         {HostObjectKind::DeviceMgr, HostObjectKind::ProfileMgr, HostObjectKind::Profile, HostObjectKind::LocaleMgr}) {
        if (state_->counts[Index(kind)].Outstanding() != 0) {
            return false;
        }
    }
    return true;
}

int SampleHost::MisuseCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->misuse;
}

std::vector<SinkCall> SampleHost::SinkCalls() const {
    std::lock_guard lock(state_->mutex);
    return state_->sinkCalls;
}

std::vector<IDeviceMgrEvent*> SampleHost::RegisteredSinks() const {
    std::lock_guard lock(state_->mutex);
    return state_->registeredSinks;
}

std::vector<ProfileRequest> SampleHost::ProfileRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->profileRequests;
}

std::vector<LocaleRequest> SampleHost::LocaleRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->localeRequests;
}

std::vector<TraceLine> SampleHost::TraceLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->traceLines;
}

std::vector<std::string> SampleHost::Events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

void SampleHost::ClearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->sinkCalls.clear();
    state_->profileRequests.clear();
    state_->localeRequests.clear();
    state_->traceLines.clear();
    state_->events.clear();
}

void SampleHost::Release() {
    // The host object belongs to the host; a module never releases it.
    std::lock_guard lock(state_->mutex);
    ++state_->misuse;
    state_->Event("Host.Release");
}

int32_t SampleHost::GetLastError() {
    return UnusedOperation(2);
}

int32_t SampleHost::UnusedOperation(int number) {
    std::lock_guard lock(state_->mutex);
    state_->Event("Host.Operation" + std::string(number < 10 ? "0" : "") + std::to_string(number));
    return 0;
}

int32_t SampleHost::HostOperation03() {
    return UnusedOperation(3);
}
int32_t SampleHost::HostOperation04() {
    return UnusedOperation(4);
}
int32_t SampleHost::HostOperation05() {
    return UnusedOperation(5);
}
int32_t SampleHost::HostOperation06() {
    return UnusedOperation(6);
}
int32_t SampleHost::HostOperation07() {
    return UnusedOperation(7);
}
int32_t SampleHost::HostOperation08() {
    return UnusedOperation(8);
}
int32_t SampleHost::HostOperation09() {
    return UnusedOperation(9);
}
int32_t SampleHost::HostOperation10() {
    return UnusedOperation(10);
}
int32_t SampleHost::HostOperation11() {
    return UnusedOperation(11);
}
int32_t SampleHost::HostOperation12() {
    return UnusedOperation(12);
}
int32_t SampleHost::HostOperation13() {
    return UnusedOperation(13);
}
int32_t SampleHost::HostOperation14() {
    return UnusedOperation(14);
}

int32_t SampleHost::QueryService(const char* id, uint32_t number, IBaseInterface** out) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    const ServiceEntry* entry = nullptr;
    if (id != nullptr) {
        for (const ServiceEntry& candidate : kServices) {
            if (std::strcmp(candidate.id, id) == 0) {
                entry = &candidate;
                break;
            }
        }
    }
    if (entry == nullptr) {
        ++state.unknownQueries;
        state.Event(std::string("QueryService unknown ") + (id != nullptr ? id : "(null)"));
        return -1;
    }
    const size_t service = Index(entry->kind);
    const HostObjectKind kind = ObjectKindOf(entry->kind);
    ++state.queries[service];
    if (number != entry->number) {
        state.Event(std::string("QueryService ") + KindName(kind) + " #" + std::to_string(number));
        return -1;
    }
    state.Event(std::string("QueryService ") + KindName(kind));
    if (state.absent[service]) {
        return -1;
    }
    if (state.wrong[service] && entry->kind != ServiceKind::Trace) {
        *out = state.Keep(std::make_unique<CStrayImpl>(state));
        return 0;
    }
    switch (entry->kind) {
        case ServiceKind::DeviceMgr:
            *out = static_cast<IDeviceMgr*>(state.Keep(std::make_unique<CDeviceMgrImpl>(state)));
            break;
        case ServiceKind::ProfileMgr:
            *out = static_cast<INetConnectProfileMgr*>(state.Keep(std::make_unique<CProfileMgrImpl>(state)));
            break;
        case ServiceKind::LocaleMgr:
            *out = static_cast<ILocaleMgrService*>(state.Keep(std::make_unique<CLocaleMgrImpl>(state)));
            break;
        case ServiceKind::Trace:
            ++state.counts[Index(HostObjectKind::Trace)].handedOut;
            *out = static_cast<ITraceService*>(static_cast<CTraceServiceImpl*>(state.trace.get()));
            break;
    }
    return 0;
}
