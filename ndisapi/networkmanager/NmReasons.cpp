#include "NmReasons.h"

#include <gio/gio.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <utility>

#include "NdisNmErrors.h"

namespace ndisnm {

int32_t CodeForReason(guint reason) {
    switch (reason) {
        case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REMOVED:
            return NdisNmError::kDeviceRemoved;
        case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED:
            return NdisNmError::kDeviceDisconnected;
        case NM_ACTIVE_CONNECTION_STATE_REASON_NO_SECRETS:
        case NM_ACTIVE_CONNECTION_STATE_REASON_LOGIN_FAILED:
            return NdisNmError::kAuthentication;
        case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECT_TIMEOUT:
        case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_TIMEOUT:
            return NdisNmError::kSetupTimedOut;
        case NM_ACTIVE_CONNECTION_STATE_REASON_IP_CONFIG_INVALID:
            return NdisNmError::kIpConfig;
        case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECTION_REMOVED:
            return NdisNmError::kProfileRemoved;
        default:
            return NdisNmError::kFailed;
    }
}

int32_t CodeForDeviceReason(guint reason) {
    switch (reason) {
        case NM_DEVICE_STATE_REASON_NOW_UNMANAGED:
        case NM_DEVICE_STATE_REASON_REMOVED:
            return NdisNmError::kDeviceRemoved;
        case NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE:
        case NM_DEVICE_STATE_REASON_IP_CONFIG_EXPIRED:
        case NM_DEVICE_STATE_REASON_DHCP_START_FAILED:
        case NM_DEVICE_STATE_REASON_DHCP_ERROR:
        case NM_DEVICE_STATE_REASON_DHCP_FAILED:
        case NM_DEVICE_STATE_REASON_AUTOIP_START_FAILED:
        case NM_DEVICE_STATE_REASON_AUTOIP_ERROR:
        case NM_DEVICE_STATE_REASON_AUTOIP_FAILED:
        case NM_DEVICE_STATE_REASON_IP_ADDRESS_DUPLICATE:
        case NM_DEVICE_STATE_REASON_IP_METHOD_UNSUPPORTED:
            return NdisNmError::kIpConfig;
        case NM_DEVICE_STATE_REASON_NO_SECRETS:
        case NM_DEVICE_STATE_REASON_GSM_PIN_CHECK_FAILED:
        case NM_DEVICE_STATE_REASON_GSM_SIM_PIN_REQUIRED:
        case NM_DEVICE_STATE_REASON_GSM_SIM_PUK_REQUIRED:
        case NM_DEVICE_STATE_REASON_SIM_PIN_INCORRECT:
            return NdisNmError::kAuthentication;
        // pppd ends with this both when the far end hangs up and when it
        // refuses the login: before the link was up it is the login.
        case NM_DEVICE_STATE_REASON_PPP_DISCONNECT:
            return NdisNmError::kAuthentication;
        case NM_DEVICE_STATE_REASON_PPP_START_FAILED:
        case NM_DEVICE_STATE_REASON_PPP_FAILED:
            return NdisNmError::kPppFailed;
        case NM_DEVICE_STATE_REASON_MODEM_BUSY:
            return NdisNmError::kBusy;
        case NM_DEVICE_STATE_REASON_MODEM_NO_DIAL_TONE:
            return NdisNmError::kNoDialTone;
        case NM_DEVICE_STATE_REASON_MODEM_NO_CARRIER:
            return NdisNmError::kNoCarrier;
        case NM_DEVICE_STATE_REASON_GSM_APN_FAILED:
        case NM_DEVICE_STATE_REASON_GSM_REGISTRATION_NOT_SEARCHING:
        case NM_DEVICE_STATE_REASON_GSM_REGISTRATION_DENIED:
        case NM_DEVICE_STATE_REASON_GSM_REGISTRATION_TIMEOUT:
        case NM_DEVICE_STATE_REASON_GSM_REGISTRATION_FAILED:
            return NdisNmError::kNotRegistered;
        case NM_DEVICE_STATE_REASON_MODEM_DIAL_FAILED:
        case NM_DEVICE_STATE_REASON_MODEM_INIT_FAILED:
        case NM_DEVICE_STATE_REASON_MODEM_NOT_FOUND:
        case NM_DEVICE_STATE_REASON_GSM_SIM_NOT_INSERTED:
        case NM_DEVICE_STATE_REASON_GSM_SIM_WRONG:
        case NM_DEVICE_STATE_REASON_MODEM_MANAGER_UNAVAILABLE:
        case NM_DEVICE_STATE_REASON_MODEM_FAILED:
            return NdisNmError::kFailed;
        case NM_DEVICE_STATE_REASON_MODEM_DIAL_TIMEOUT:
        case NM_DEVICE_STATE_REASON_SUPPLICANT_TIMEOUT:
            return NdisNmError::kSetupTimedOut;
        case NM_DEVICE_STATE_REASON_CONNECTION_REMOVED:
            return NdisNmError::kProfileRemoved;
        default:
            return 0;
    }
}

bool IsDeviceDown(guint state) {
    return state == NM_DEVICE_STATE_FAILED || state == NM_DEVICE_STATE_UNMANAGED ||
           state == NM_DEVICE_STATE_UNAVAILABLE || state == NM_DEVICE_STATE_DISCONNECTED;
}

int32_t CodeForEnd(guint reason, const DeviceEnd* device) {
    if ((reason != NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED &&
         reason != NM_ACTIVE_CONNECTION_STATE_REASON_UNKNOWN) ||
        device == nullptr) {
        return CodeForReason(reason);
    }
    if (device->removed || CodeForDeviceReason(device->reasonNow) == NdisNmError::kDeviceRemoved) {
        return NdisNmError::kDeviceRemoved;
    }
    for (const guint deviceReason : {device->firstReason, device->reasonNow}) {
        if (const int32_t code = CodeForDeviceReason(deviceReason); code != 0) {
            return code;
        }
    }
    return CodeForReason(reason);
}

namespace {
bool HasRemoteName(const GError* error, const char* name) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool matches = g_strcmp0(remote, name) == 0;
    g_free(remote);
    return matches;
}
}  // namespace

int32_t CodeForRequestError(const GError* error, bool profileKnown) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return NdisNmError::kTimedOut;
    }
    if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_DEVICE) ||
        g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_CONNECTION_NOT_AVAILABLE)) {
        return NdisNmError::kNoDevice;
    }
    // NetworkManager's rules refuse the connection built from the profile.
    if (error != nullptr && error->domain == NM_CONNECTION_ERROR) {
        return NdisNmError::kBadProfile;
    }
    if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_CONNECTION)) {
        return profileKnown ? NdisNmError::kNoDevice : NdisNmError::kBadProfile;
    }
    // NetworkManager missing, or gone with the request unanswered.
    for (const auto& [code, name] :
         {std::pair{G_DBUS_ERROR_SERVICE_UNKNOWN, "org.freedesktop.DBus.Error.ServiceUnknown"},
          std::pair{G_DBUS_ERROR_NAME_HAS_NO_OWNER, "org.freedesktop.DBus.Error.NameHasNoOwner"},
          std::pair{G_DBUS_ERROR_NO_REPLY, "org.freedesktop.DBus.Error.NoReply"}}) {
        if (g_error_matches(error, G_DBUS_ERROR, code) || HasRemoteName(error, name)) {
            return NdisNmError::kNotRunning;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return NdisNmError::kNotRunning;
    }
    return NdisNmError::kRefused;
}

}  // namespace ndisnm
