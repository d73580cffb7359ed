// DoDetectConnectThread, the worker thread's body.
#include "CoreService.h"
#include "NDISAPI.h"
#include "WaistGuard.h"

namespace {

// How long one wait lasts before the stop request is polled again.
constexpr DWORD kDetectPollMs = 1000;

void CloseEvent(HANDLE& event) {
    CloseHandle(event);
    event = nullptr;
}

}  // namespace

// Each setting of the connection event is one drop report. The wait also
// watches the worker's stop event, so that a stop request ends the body at
// once instead of at the end of the current poll.
GUARDED void CoreService::DoDetectConnectThread() {
    try {
        if (connectEvent != nullptr) {
            CloseEvent(connectEvent);
        }
        connectEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (connectEvent == nullptr) {
            return;
        }
        if (NdisConnectionNotification(connectEvent, kNotifyOnDrop) != 0) {
            return;
        }
        const HANDLE stopEvent = detectThread->GetStopEvent();
        for (;;) {
            if (detectThread->IsStopRequested()) {
                CloseEvent(connectEvent);
                return;
            }
            const HANDLE handles[2] = {connectEvent, stopEvent};
            const DWORD waited = WaitForMultipleObjects(stopEvent != nullptr ? 2 : 1, handles, FALSE, kDetectPollMs);
            if (waited == WAIT_TIMEOUT || waited == WAIT_OBJECT_0 + 1) {
                continue;
            }
            // Any other outcome, a failed wait included, counts as a drop.
            BroadcastStatus(NewStatusSetOfKeptName(kStatusNotConnected).get());
            if (!ResetEvent(connectEvent)) {
                CloseEvent(connectEvent);
                return;
            }
        }
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        Trace(1, "CNDISServiceImpl::DoDetectConnectThread", "exception!");
    }
}
