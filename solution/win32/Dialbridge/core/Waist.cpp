// The core's side of the waist: each function is the one place where the
// operation's exceptions end and turn into its plain result.
#include <new>

#include "CoreService.h"
#include "TextSink.h"
#include "WaistGuard.h"

namespace {

constexpr WaistResult Done(bool done) noexcept {
    return done ? WAIST_DONE : WAIST_NOT_DONE;
}

}  // namespace

// The nothrow form answers null when memory runs out, so no exception has to be caught here;
// blocks go back through CoreFree, which uses the matching operator delete.
void* CoreAlloc(size_t size) noexcept {
    return ::operator new(size, std::nothrow);
}

void CoreFree(void* memory) noexcept {
    ::operator delete(memory);
}

// `calls` is dereferenced, so it must not be null. If the constructor throws, the new expression
// gives the memory back before the catch answers null.
CoreService* CoreServiceNew(const HostCalls* calls) noexcept {
    try {
        return new CoreService(*calls);
    } catch (...) {
        return nullptr;
    }
}

void CoreServiceDelete(CoreService* service) noexcept {
    try {
        delete service;
    } catch (...) {
        // Release never fails.
    }
}

GUARDED WaistResult CoreConnect(CoreService* service, const wchar_t* connectionName) WAIST_NOEXCEPT {
    try {
        return Done(service->Connect(connectionName));
    }
    // Must stand before catch (...): handlers are tried in order, and on Linux a forced unwind
    // that is swallowed instead of rethrown aborts the process.
    GUARD_PASSES_FORCED_END
    catch (...) {
        return WAIST_NOT_DONE;
    }
}

GUARDED WaistResult CoreDisconnect(CoreService* service, uint32_t value) WAIST_NOEXCEPT {
    try {
        return Done(service->Disconnect(value));
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        // An exception still answers done, because the waist declares disconnecting as always
        // done.
        return WAIST_DONE;
    }
}

// The answer is zeroed before the try, so a throwing CancelConnect leaves 0 there along with
// WAIST_NOT_DONE.
GUARDED WaistResult CoreCancelConnect(CoreService* service, int32_t* answer) WAIST_NOEXCEPT {
    *answer = 0;
    try {
        *answer = service->CancelConnect();
        return WAIST_DONE;
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        return WAIST_NOT_DONE;
    }
}

GUARDED CoreRecordSet* CoreGetConnectStatus(CoreService* service) WAIST_NOEXCEPT {
    try {
        return service->GetConnectStatus();
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        return nullptr;
    }
}

GUARDED CoreRecordSet* CoreGetDeviceList(CoreService* service) WAIST_NOEXCEPT {
    try {
        return service->GetDeviceList();
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        return nullptr;
    }
}

WaistResult CoreAddEventSink(CoreService* service, void* listener) noexcept {
    try {
        return Done(service->AddEventSink(listener));
    } catch (...) {
        return WAIST_NOT_DONE;
    }
}

// Has no try block: an exception from RemoveEventSink would end in std::terminate, so that method
// must stay free of throwing steps such as allocation.
WaistResult CoreRemoveEventSink(CoreService* service, void* listener) noexcept {
    return Done(service->RemoveEventSink(listener));
}

// With no result to answer, an exception is dropped here and the caller never learns of it.
GUARDED void CoreHibernateNotice(CoreService* service, uint32_t wParam, uint32_t lParam) WAIST_NOEXCEPT {
    try {
        service->HibernateNotice(wParam, lParam);
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
    }
}

GUARDED void CoreStopWorker(CoreService* service) WAIST_NOEXCEPT {
    try {
        service->StopWorker();
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
    }
}

WaistResult CoreReceiveTexts(CoreTextSink* sink, const wchar_t* const* texts, uint32_t count) noexcept {
    try {
        sink->Receive(texts, count);
        return WAIST_DONE;
    } catch (...) {
        // Lets the sink discard a partial result; TextCopy, for one, clears its text, so
        // LoadModuleText then returns an empty string.
        sink->Failed();
        return WAIST_NOT_DONE;
    }
}
