// What the sample host keeps of the calls its objects received, for the
// tests to read back through SampleHost's record operations.
#pragma once

#include <DeviceMgr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The kinds of objects the host hands out. Stray: the object given in place
// of a service by SetWrongInterface.
enum class HostObjectKind { DeviceMgr, ProfileMgr, Profile, LocaleMgr, Trace, Stray };
inline constexpr size_t kHostObjectKindCount = 6;

struct ObjectCounts {
    int handedOut = 0;
    int released = 0;
    int Outstanding() const { return handedOut - released; }
};

struct SinkCall {
    bool registered;  // RegisterEventSink, else UnregisterEventSink
    IDeviceMgrEvent* sink;
};

struct ProfileRequest {
    std::optional<std::wstring> name;  // nullopt: the module passed null
    uint32_t value;
    bool answered;  // a profile was returned
};

struct LocaleRequest {
    std::optional<std::wstring> id;      // nullopt: null
    std::optional<std::wstring> module;  // nullopt: null
    uint32_t value;
    bool answered;  // a text was returned (not null)
    uint32_t threadId;
};

struct TraceLine {
    int32_t level;
    std::optional<std::string> module;  // nullopt: null
    std::string file;
    int32_t line;
    std::string text;
    uint32_t threadId;
};
