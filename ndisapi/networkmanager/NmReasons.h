// NetworkManager's reasons, and its request errors, as the library's codes
// (NdisNmErrors.h). Pure functions; GLib types only.
#pragma once

#include <glib.h>

#include <cstdint>

namespace ndisnm {

// The code for an active connection's reason for going down.
int32_t CodeForReason(guint reason);
// The code for a device's own reason where it says more than "the device
// disconnected"; 0 where it does not. Only for an attempt that never came
// up: once connected any end is a drop.
int32_t CodeForDeviceReason(guint reason);
// True for the device states that end an activation on it.
bool IsDeviceDown(guint state);
// The code for a failed D-Bus request to NetworkManager. `profileKnown`:
// the profile is still one NetworkManager has, so that its "unknown
// connection" means the connection is not available on the device.
int32_t CodeForRequestError(const GError* error, bool profileKnown);

}  // namespace ndisnm
