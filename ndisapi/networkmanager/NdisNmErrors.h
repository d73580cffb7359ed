// The error codes of the NetworkManager build of the connection library: the
// results of its functions and the error argument of its progress callback.
// 38, 39 and 40 are used only where the module's messages for them fit
// ("refused", "no data device"); every other failure has a code of its own,
// for which the module shows its general connect-failure text.
#pragma once

#include <cstdint>

namespace NdisNmError {
inline constexpr int32_t kNone = 0;
// NetworkManager refused the activation or deactivation request: its policy
// does not allow it (not authorized, permission denied).
inline constexpr int32_t kRefused = 38;
// No device NetworkManager manages can carry the connection: none at all,
// the selected one has gone, or NetworkManager found none that fits.
inline constexpr int32_t kNoDevice = 39;
// The device was removed while the attempt was being made.
inline constexpr int32_t kDeviceRemoved = 40;
// NetworkManager is not reachable: no system bus, or NetworkManager is not
// running on it.
inline constexpr int32_t kNotRunning = 50;
// The profile cannot make a connection: a text that is not valid UTF-8, a
// built connection NetworkManager's rules refuse (an APN over 64
// characters, say), or a name NetworkManager answers as no connection.
inline constexpr int32_t kBadProfile = 51;
// NetworkManager did not answer within the library's time limit.
inline constexpr int32_t kTimedOut = 52;
// Nothing to act on: no attempt to cancel, no connection to end.
inline constexpr int32_t kNothingToDo = 53;
// A null block, a null event handle, or a call not allowed where it was made
// (NdisDestroyInstance from inside the progress callback).
inline constexpr int32_t kBadCall = 54;
// The chosen modem is activated or activating through a connection the
// library did not start: nothing is asked of NetworkManager, nothing taken
// down.
inline constexpr int32_t kModemBusy = 55;
// The attempt failed; the codes below name NetworkManager's reason.
inline constexpr int32_t kFailed = 60;
inline constexpr int32_t kDeviceDisconnected = 61;
inline constexpr int32_t kAuthentication = 62;  // no secrets, the SIM's PIN, or the login failed
inline constexpr int32_t kSetupTimedOut = 63;   // NetworkManager's time limit or the library's attempt bound
inline constexpr int32_t kIpConfig = 64;
inline constexpr int32_t kProfileRemoved = 65;  // the connection was deleted meanwhile
// A modem's own failures.
inline constexpr int32_t kNoCarrier = 66;      // the dial was answered NO CARRIER
inline constexpr int32_t kBusy = 67;           // the line was busy
inline constexpr int32_t kNoDialTone = 68;     // no dial tone
inline constexpr int32_t kNotRegistered = 69;  // no network: registration denied, not searching, timed out, lost
inline constexpr int32_t kPppFailed = 70;      // PPP did not start, or failed before the link came up
}  // namespace NdisNmError
