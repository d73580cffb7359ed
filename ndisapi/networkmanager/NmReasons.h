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

// What the attempt's device told while the attempt was being made.
struct DeviceEnd {
    guint firstReason = 0;  // its first reason for going down that has a code of its own, 0 none
    guint reasonNow = 0;    // its state reason when the connection ended
    bool removed = false;   // it went away: unmanaged for its removal, or gone from NetworkManager's list
};
// The code for the end of an attempt that never came up. The connection's
// reason where it says more than "the device disconnected" or "unknown";
// else the device's removal, whatever else failed on its way out (a modem
// pulled out may fail its registration or its dial first); else the
// device's own reasons, the first one first. `device` null: the attempt
// had none.
int32_t CodeForEnd(guint reason, const DeviceEnd* device);
// The code for a failed D-Bus request to NetworkManager. `profileKnown`:
// the profile is still one NetworkManager has, so that its "unknown
// connection" means the connection is not available on the device.
int32_t CodeForRequestError(const GError* error, bool profileKnown);

}  // namespace ndisnm
