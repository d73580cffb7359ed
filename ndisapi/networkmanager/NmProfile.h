// What the host's profile asks of an attempt, as the library reads the
// connection parameter block (the one layout of docs/reference.md). The
// texts come in the system code page, which on Linux is UTF-8; NetworkManager
// takes only UTF-8 strings, so a text that is not valid UTF-8 makes the
// profile unusable (Valid() false).
#pragma once

#include <string>

#include "NmSecrets.h"

namespace ndisnm {

struct Profile {
    std::string name;        // text1: an existing connection's UUID or id, else the built one's id
    std::string user;        // text2: gsm.username of a built connection
    std::string number;      // text5: gsm.number of a built connection, "" for the modem's default
    std::string apn;         // text6: gsm.apn, "" for NetworkManager's choice (gsm.auto-config)
    bool roaming = false;    // option 1: roaming allowed, else gsm.home-only
    bool watchLine = false;  // option 2: PPP LCP echo
    Secrets secrets;         // text3, text4

    // Every text is valid UTF-8.
    bool Valid() const;
};

// The id of a built connection whose profile names none.
inline constexpr const char* kDefaultConnectionName = "Dial-up connection";

}  // namespace ndisnm
