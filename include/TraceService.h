// The host's trace service.
#pragma once

#include "BaseInterface.h"

// Obtained by lookup and never released: the host keeps it for the life of
// the process. May be called from any thread.
class ITraceService : public IBaseInterface {
public:
    // 3: Writes one trace line; the result is advisory. All texts are 8-bit
    //    and /*in*/.
    virtual int32_t WriteTrace(int32_t level, const char* module, const char* file, int32_t line, const char* text) = 0;

protected:
    ~ITraceService() = default;
};
