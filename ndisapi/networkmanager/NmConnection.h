// The connection the library builds for an attempt whose profile names no
// existing NetworkManager connection: type gsm, made from the profile's
// texts and options, its secrets flagged agent-owned and never put in it.
// It is added with AddAndActivateConnection2 as "volatile" (in memory only;
// NetworkManager deletes it when it goes down) and bound to the library's
// bus connection ("dbus-client": NetworkManager takes it down when that
// connection goes, so a killed host leaves nothing).
#pragma once

#include <glib.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <string>

#include "NmProfile.h"

namespace ndisnm {

// The connection for `profile` with id profile.name (kDefaultConnectionName
// when empty), the given UUID, usable by the user `owner` alone
// (connection.permissions), on the interface `iface` (null: any). Null with
// `error` set when NetworkManager's rules refuse the settings (for instance
// an APN longer than 64 characters).
NMConnection* BuildConnection(const Profile& profile, const std::string& uuid, const std::string& owner,
                              const char* iface, GError** error);

// The options AddAndActivateConnection2 takes for it (floating).
GVariant* BuiltConnectionOptions();

// The name of the user the process runs as (its effective uid), "" if the
// user database has none.
std::string ProcessUserName();

}  // namespace ndisnm
