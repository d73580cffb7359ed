// The part of the Windows SDK's <windows.h> that the example hosts use, for
// building them in the Microsoft C++ ABI on Debian, which has no Windows SDK
// or C runtime headers for that ABI (tests/msabi/HostToolchain.cmake.in).
// The declarations are the SDK's; at run time the functions are kernel32's.
#pragma once

#include <stddef.h>

typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned long long ULONGLONG;
typedef struct HINSTANCE__* HMODULE;
typedef int(__stdcall* FARPROC)();
typedef struct {
    void* Ptr;
} SRWLOCK, CONDITION_VARIABLE;
#define SRWLOCK_INIT \
    { 0 }
#define CONDITION_VARIABLE_INIT \
    { 0 }
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

extern "C" {
__declspec(dllimport) HMODULE __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) DWORD __stdcall GetLastError(void);
__declspec(dllimport) DWORD __stdcall FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                                                     char* buffer, DWORD size, void* arguments);
__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(SRWLOCK* lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(SRWLOCK* lock);
__declspec(dllimport) BOOL __stdcall SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock,
                                                               DWORD milliseconds, unsigned long flags);
__declspec(dllimport) void __stdcall WakeAllConditionVariable(CONDITION_VARIABLE* condition);
__declspec(dllimport) ULONGLONG __stdcall GetTickCount64(void);
}
