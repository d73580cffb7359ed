// The access point for a network from the mobile broadband provider
// database (Debian's mobile-broadband-provider-info), for a built
// connection whose profile gives none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ndisnm {

// Where the database is: DIALBRIDGE_NM_PROVIDER_DATABASE when set to an
// absolute path (ignored in a set-user-id or otherwise privileged process),
// else the package's file.
std::string ProviderDatabasePath();

// The APN of the network `operatorCode` (MCC and MNC, 5 or 6 digits) in the
// database's text `database`: of the gsm providers with a matching
// network-id, in the file's order, the first apn marked for internet use,
// else the first apn with no use marked at all; an apn marked only for
// other uses (MMS, WAP) is never taken. "" when there is none, and for a
// text that does not parse.
std::string ProviderApn(std::string_view database, std::string_view operatorCode);

// ProviderApn of the file at `path` for the first of `operatorCodes` that
// has one ("" when none has, or the file cannot be read).
std::string ProviderApnFromFile(const std::string& path, const std::vector<std::string>& operatorCodes);

}  // namespace ndisnm
