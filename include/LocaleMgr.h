// The host's locale manager: user texts by string id.
#pragma once

#include "BaseInterface.h"

// Obtained by lookup; each use ends with Release(), after which the pointer is
// dead. May be called from any thread.
class ILocaleMgrService : public IBaseInterface {
public:
    virtual int32_t LocaleOperation03() = 0;
    virtual int32_t LocaleOperation04() = 0;
    virtual int32_t LocaleOperation05() = 0;
    virtual int32_t LocaleOperation06() = 0;
    // 7: The text for /*in*/ id under /*in*/ module, or null when there is
    //    none. The text is the manager's; callers copy it at once.
    virtual const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) = 0;

protected:
    ~ILocaleMgrService() = default;
};
