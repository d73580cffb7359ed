// What differs between Linux and Windows for this host, side by side:
// loading a library from its file, finding a function in it and unloading
// it; and a count of reports that one thread adds to and another waits on.
// The rest of the host is the same code on both, written without the C++
// library's containers and threads, so that it builds with any Windows
// compiler, Microsoft's or mingw-w64.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

namespace platform {

#if defined(_WIN32)

using Library = HMODULE;

// Null when the file cannot be loaded. A DLL loaded first is the one that
// a later DLL importing the same name gets (NDISAPI.dll for the module).
inline Library OpenLibrary(const char* path) {
    return LoadLibraryA(path);
}
inline void* FindFunction(Library library, const char* name) {
    void* function = nullptr;
    const FARPROC found = GetProcAddress(library, name);
    std::memcpy(&function, &found, sizeof(function));
    return function;
}
inline void CloseLibrary(Library library) {
    FreeLibrary(library);
}
// Why the last OpenLibrary or FindFunction failed: the system's text, valid
// until the next call (main thread only).
inline const char* LastError() {
    static char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(),
                                  0, text, sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    return length > 0 ? text : "no error text";
}

// A count of reports and the last one's value. Any thread adds; WaitAfter
// waits, up to `milliseconds`, for the count to pass `seen`.
class Reports {
public:
    void Add(int32_t value) {
        AcquireSRWLockExclusive(&lock_);
        last_ = value;
        ++count_;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
    }
    int Count() {
        AcquireSRWLockExclusive(&lock_);
        const int count = count_;
        ReleaseSRWLockExclusive(&lock_);
        return count;
    }
    // The last value once the count passed `seen`; -1 when it did not in time.
    int32_t WaitAfter(int seen, uint32_t milliseconds) {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        AcquireSRWLockExclusive(&lock_);
        for (ULONGLONG now = GetTickCount64(); count_ <= seen && now < end; now = GetTickCount64()) {
            SleepConditionVariableSRW(&changed_, &lock_, static_cast<DWORD>(end - now), 0);
        }
        const int32_t result = count_ > seen ? last_ : -1;
        ReleaseSRWLockExclusive(&lock_);
        return result;
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    int count_ = 0;      // guarded by lock_
    int32_t last_ = -1;  // guarded by lock_
};

#else

using Library = void*;

// Null when the file cannot be loaded. A library loaded first is the one
// that a later library needing the same name gets (libNDISAPI.so for the
// module).
inline Library OpenLibrary(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_GLOBAL);
}
inline void* FindFunction(Library library, const char* name) {
    return dlsym(library, name);
}
inline void CloseLibrary(Library library) {
    dlclose(library);
}
// Why the last OpenLibrary or FindFunction failed.
inline const char* LastError() {
    const char* why = dlerror();
    return why != nullptr ? why : "no error reported";
}

// A count of reports and the last one's value. Any thread adds; WaitAfter
// waits, up to `milliseconds`, for the count to pass `seen`.
class Reports {
public:
    void Add(int32_t value) {
        {
            std::lock_guard lock(mutex_);
            last_ = value;
            ++count_;
        }
        changed_.notify_all();
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // The last value once the count passed `seen`; -1 when it did not in time.
    int32_t WaitAfter(int seen, uint32_t milliseconds) {
        std::unique_lock lock(mutex_);
        const bool passed =
            changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return count_ > seen; });
        return passed ? last_ : -1;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;      // guarded by mutex_
    int32_t last_ = -1;  // guarded by mutex_
};

#endif

}  // namespace platform
