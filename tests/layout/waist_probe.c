/* The waist as both layers and any C program see it: every type used, one
 * callback table filled. Compiled as C and as C++ by tests/layout. */
#include "DialbridgeWaist.h"

static void WriteNothing(void* context, int32_t level, const char* line) WAIST_NOEXCEPT {
    (void)context;
    (void)level;
    (void)line;
}

int32_t WaistProbe(CoreService* service, CoreRecordSet* set, CoreTextSink* sink);

int32_t WaistProbe(CoreService* service, CoreRecordSet* set, CoreTextSink* sink) {
    HostCalls calls = {0, 0, 0, 0, 0, WriteNothing};
    const wchar_t* texts[1] = {0};
    (void)calls;
    (void)service;
    if (set->count == 0 || set->cursor == CORE_CURSOR_UNPLACED) {
        return WAIST_NOT_DONE;
    }
    return set->rows[0].status + set->connectType + (sink != 0 && texts[0] == 0 ? WAIST_DONE : WAIST_NOT_DONE);
}
