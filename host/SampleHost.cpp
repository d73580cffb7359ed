// The host object: its service lookup and its own operations.
#include "SampleHost.h"

#include <cstring>

#include "HostRegistry.h"

using samplehost::Index;
using samplehost::KindName;

namespace {

// The two enums are numbered differently, so a cast will not do: ServiceKind::LocaleMgr is 2,
// which is Profile among the object kinds, and Trace is 3, which is LocaleMgr there.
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
    // Reached only by a value outside the enum. Without a default case, the compiler can warn when
    // a new service is not handled.
    return HostObjectKind::Stray;
}

struct ServiceEntry {
    ServiceKind kind;
    const char* id;
    uint32_t number;
};

// Needs one entry for each ServiceKind. A missing one would be filled with a null id, which
// QueryService would then pass to strcmp.
constexpr std::array<ServiceEntry, kServiceKindCount> kServices = {{
    {ServiceKind::DeviceMgr, HostService::kDeviceMgrId, HostService::kDeviceMgrNumber},
    {ServiceKind::ProfileMgr, HostService::kProfileMgrId, HostService::kProfileMgrNumber},
    {ServiceKind::LocaleMgr, HostService::kLocaleMgrId, HostService::kLocaleMgrNumber},
    {ServiceKind::Trace, HostService::kTraceId, HostService::kTraceNumber},
}};

// Given in place of a service by SetWrongInterface: it is no service at all.
class CStrayImpl final : public samplehost::HostFake<IBaseInterface> {
public:
    explicit CStrayImpl(SampleHost::State& state) : HostFake(state, HostObjectKind::Stray) {}
};

}  // namespace

// The trace service is made here, before any lookup can ask for traceFace. Objects keep a
// reference to the State, which stays at one address on the heap.
SampleHost::SampleHost() : state_(std::make_unique<State>()) {
    samplehost::MakeTraceService(*state_);
}

// Defined here, where State is a complete type, as unique_ptr needs to delete it.
SampleHost::~SampleHost() = default;

void SampleHost::Release() {
    // The host object belongs to the host; a module never releases it.
    std::lock_guard lock(state_->mutex);
    ++state_->misuse;
    state_->Event("Host.Release");
}

// Recorded as "Host.Operation02", like a placeholder slot.
int32_t SampleHost::GetLastError() {
    return UnusedOperation(2);
}

int32_t SampleHost::Placeholder(Operation, int slot) {
    return UnusedOperation(slot);
}

int32_t SampleHost::UnusedOperation(int slot) {
    std::lock_guard lock(state_->mutex);
    state_->Event("Host." + samplehost::SlotName(slot));
    return 0;
}

// The checks run in a fixed order: id, number, throw, absent, wrong interface, then the real
// service. A failing lookup leaves the caller's pointer null, unless out itself is null, which
// returns before anything is recorded.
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
    // Counted before the number is compared, so a known id with a wrong number is a query of that
    // service and not an unknown one.
    ++state.queries[service];
    if (number != entry->number) {
        state.Event(std::string("QueryService ") + KindName(kind) + " #" + std::to_string(number));
        return -1;
    }
    state.Event(std::string("QueryService ") + KindName(kind));
    if (entry->kind == ServiceKind::ProfileMgr) {
        // The lookup is already counted and recorded when this throws, and the lock_guard frees
        // the mutex on the way out.
        state.ThrowIf(HostThrow::ProfileMgrLookup);
    }
    if (state.absent[service]) {
        return -1;
    }
    // A stray goes through Keep, so it is counted under Stray and not under the service asked for.
    if (state.wrong[service] && entry->kind != ServiceKind::Trace) {
        *out = state.Keep(std::make_unique<CStrayImpl>(state));
        return 0;
    }
    // The mutex is still held, as the HandOut functions require; they must not lock it again.
    switch (entry->kind) {
        case ServiceKind::DeviceMgr:
            *out = samplehost::HandOutDeviceMgr(state);
            break;
        case ServiceKind::ProfileMgr:
            *out = samplehost::HandOutProfileMgr(state);
            break;
        case ServiceKind::LocaleMgr:
            *out = samplehost::HandOutLocaleMgr(state);
            break;
        case ServiceKind::Trace:
            // Every lookup gives the same object, so it bypasses Keep and the count is raised
            // here: three lookups make handedOut 3.
            ++state.counts[Index(HostObjectKind::Trace)].handedOut;
            *out = state.traceFace;
            break;
    }
    return 0;
}
