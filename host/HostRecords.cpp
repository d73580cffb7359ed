// SampleHost's records: what its objects were asked, read back by the tests.
#include "HostRegistry.h"

using samplehost::Index;

// Counts each lookup whose id matched the service, also those turned down for a wrong number or an
// absent service.
int SampleHost::QueryCount(ServiceKind service) const {
    std::lock_guard lock(state_->mutex);
    return state_->queries[Index(service)];
}

// Counts lookups with a null id or one outside the host's table; QueryCount does not include them.
int SampleHost::UnknownQueryCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->unknownQueries;
}

ObjectCounts SampleHost::Counts(HostObjectKind kind) const {
    std::lock_guard lock(state_->mutex);
    return state_->counts[Index(kind)];
}

// True when each of the four kinds has no object outstanding: 3 handed out and 2 released leaves
// 1, so false. Trace and Stray objects are not looked at.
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

// The copy holds bare pointers and keeps no sink alive.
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

// Empties only the call lists. Counts, misuse and registered sinks stay, so AllReleased still
// takes in objects handed out before the clear.
void SampleHost::ClearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->sinkCalls.clear();
    state_->profileRequests.clear();
    state_->localeRequests.clear();
    state_->traceLines.clear();
    state_->events.clear();
}
