/*
 * Turns the bytes a host sends to a modem's line into the text to send back, without touching a
 * descriptor itself. Feed gathers bytes up to a CR and hands the line to Execute, which passes it
 * to Dial, Extended or Basic; the reply comes back as one string framed by Answer. A dial that
 * connects sets connected_, and Feed then takes no more bytes until DataCallEnded clears it.
 * Settings, SIM lock, report modes and contexts last from line to line and across calls, so an
 * earlier command can change a later answer.
 */
#include "AtModem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string Upper(std::string text) {
    // The parameter is unsigned char because std::toupper is undefined for a negative char. The
    // length stays the same, so an offset found in the upper-case copy also fits the original
    // text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

int RegistrationStatus(Registration registration) {
    switch (registration) {
        case Registration::Home:
            return 1;
        case Registration::Searching:
            return 2;
        case Registration::Denied:
            return 3;
        case Registration::Idle:
            return 0;
    }
    return 0;
}

}  // namespace

// simLocked_ must read settings_.pin, not the parameter, which has been moved from by then. This
// relies on settings_ being declared before simLocked_ in the class.
AtModem::AtModem(ModemSettings settings) : settings_(std::move(settings)), simLocked_(!settings_.pin.empty()) {}

std::string AtModem::Feed(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (connected_) {
            break;  // the rest belongs to the data call
        }
        // The echo is added before the command runs, so the CR precedes the answer, and the line
        // that turns the echo off is itself still echoed.
        if (echo_) {
            out += c;
        }
        if (c == '\r') {
            out += Execute(pending_);
            // LF is skipped, so lines ending in CR LF work too. Bytes past 512 are echoed but not
            // stored; the CR then runs the shortened line.
            pending_.clear();
        } else if (c != '\n' && pending_.size() < 512) {
            pending_ += c;
        }
    }
    return out;
}

std::string AtModem::DataCallEnded() {
    // Outside a call there is nothing to end, so a repeated call yields no second NO CARRIER.
    if (!connected_) {
        return {};
    }
    connected_ = false;
    return Answer("NO CARRIER");
}

std::string AtModem::SetRegistration(Registration registration) {
    // Stored even during a call, where no report may be mixed into the data; a later +CREG? or
    // +COPS? then shows the new state.
    settings_.registration = registration;
    if (connected_) {
        return {};
    }
    std::string out;
    const std::string status = std::to_string(RegistrationStatus(registration));
    if (cregMode_ > 0) {
        out += Answer("+CREG: " + status);
    }
    if (cgregMode_ > 0) {
        out += Answer("+CGREG: " + status);
    }
    return out;
}

std::string AtModem::Answer(const std::string& text) const {
    return "\r\n" + text + "\r\n";
}

// Dispatches on the upper-case copy but gives Extended the original spelling, since a PIN or an
// APN must keep its case. A blank line gets no answer, while a bare "AT" reaches Basic with
// nothing to do and gets OK.
std::string AtModem::Execute(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    const std::string upper = Upper(line);
    if (upper.empty()) {
        return {};
    }
    if (!StartsWith(upper, "AT")) {
        return Answer("ERROR");
    }
    const std::string rest = line.substr(2);
    const std::string restUpper = upper.substr(2);
    if (StartsWith(restUpper, "D")) {
        return Dial(restUpper.substr(1));
    }
    if (StartsWith(restUpper, "+")) {
        return Extended(rest);
    }
    return Basic(restUpper);
}

// Basic commands, several to a line ("E0 V1", "X4 &C1"): settings this
// modem takes and ignores, except the echo.
std::string AtModem::Basic(const std::string& commands) {
    // Each round takes one name and its digits: "E0 V1" gives E with 0, then V with 1, and a
    // single OK at the end. An unknown name stops with ERROR, but an echo change made earlier on
    // the line stays.
    size_t i = 0;
    while (i < commands.size()) {
        const char c = commands[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        std::string name(1, c);
        ++i;
        if (c == '&' && i < commands.size()) {
            name += commands[i++];
        }
        std::string digits;
        while (i < commands.size() && std::isdigit(static_cast<unsigned char>(commands[i]))) {
            digits += commands[i++];
        }
        static const std::string kKnown[] = {"E", "V", "Q", "X", "Z", "H", "&C", "&D", "&F"};
        if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
            return Answer("ERROR");
        }
        if (name == "E") {
            echo_ = digits != "0";
        }
    }
    return Answer("OK");
}

// The solicited form carries the report mode before the status, such as "+CREG: 2,1" at home with
// mode 2; the unsolicited report in SetRegistration has the status alone.
std::string AtModem::Registrations(const char* name, int mode) const {
    return Answer(std::string(name) + ": " + std::to_string(mode) + "," +
                  std::to_string(RegistrationStatus(settings_.registration))) +
           Answer("OK");
}

std::string AtModem::Extended(const std::string& command) {
    const std::string upper = Upper(command);
    if (upper == "+CGMI" || upper == "+GMI") {
        return Answer("VORTAN") + Answer("OK");
    }
    if (upper == "+CGMM" || upper == "+GMM") {
        return Answer("VRT-1") + Answer("OK");
    }
    // The SIM's identity (EF ICCID, read through +CRSM) and subscriber
    // number: test values.
    if (upper == "+CRSM=176,12258,0,0,10") {
        return Answer("+CRSM: 144,0,\"98001010000000000010\"") + Answer("OK");
    }
    // EF AD: the fourth byte is the MNC's length.
    if (upper == "+CRSM=176,28589,0,0,4") {
        return Answer("+CRSM: 144,0,\"000000" + std::string(settings_.operatorCode.size() == 6 ? "03" : "02") + "\"") +
               Answer("OK");
    }
    if (upper == "+CIMI") {
        // Pads to the 15 digits of an IMSI: "23212" gets nine zeros and a 1. The code must stay
        // below 15 characters, or the unsigned count wraps.
        return Answer(settings_.operatorCode + std::string(15 - settings_.operatorCode.size() - 1, '0') + "1") +
               Answer("OK");
    }
    if (upper == "+CSQ") {
        return Answer("+CSQ: 20,99") + Answer("OK");
    }
    // Automatic operator selection; the operator by name or number.
    if (upper == "+COPS=0" || StartsWith(upper, "+COPS=3,")) {
        if (StartsWith(upper, "+COPS=3,")) {
            copsFormat_ = std::atoi(upper.c_str() + 8);
        }
        return Answer("OK");
    }
    if (upper == "+COPS?") {
        // Without a home registration there is no operator to name, so only the selection mode is
        // given.
        if (settings_.registration != Registration::Home) {
            return Answer("+COPS: 0") + Answer("OK");
        }
        const std::string name = copsFormat_ == 2 ? settings_.operatorCode : "VORTAN NET";
        return Answer("+COPS: 0," + std::to_string(copsFormat_) + ",\"" + name + "\",0") + Answer("OK");
    }
    if (upper == "+CPIN?") {
        return Answer(simLocked_ ? "+CPIN: SIM PIN" : "+CPIN: READY") + Answer("OK");
    }
    if (StartsWith(upper, "+CPIN=")) {
        // Taken from the original spelling and stripped of quotes, so "1234" with or without them
        // matches the same PIN.
        std::string given = command.substr(6);
        given.erase(std::remove(given.begin(), given.end(), '"'), given.end());
        if (!simLocked_) {
            return Answer("+CME ERROR: 3");
        }
        if (given != settings_.pin) {
            return Answer("+CME ERROR: 16");
        }
        simLocked_ = false;
        return Answer("OK");
    }
    // The pointers let one body serve both commands while each keeps its own mode.
    for (auto [name, mode] : {std::pair{"+CREG", &cregMode_}, std::pair{"+CGREG", &cgregMode_}}) {
        const std::string prefix = name;
        if (upper == prefix + "?") {
            return Registrations(name, *mode);
        }
        // Must come before the "=" test, which would otherwise read "?" as 0 and switch the
        // reports off.
        if (upper == prefix + "=?") {
            return Answer(prefix + ": (0-2)") + Answer("OK");
        }
        if (StartsWith(upper, prefix + "=")) {
            *mode = std::atoi(upper.c_str() + prefix.size() + 1);
            return Answer("OK");
        }
    }
    if (upper == "+CGDCONT=?") {
        return Answer("+CGDCONT: (1-10),\"IP\",,,(0-2),(0-4)") + Answer("+CGDCONT: (1-10),\"IPV6\",,,(0-2),(0-4)") +
               Answer("+CGDCONT: (1-10),\"IPV4V6\",,,(0-2),(0-4)") + Answer("OK");
    }
    if (upper == "+CGDCONT?") {
        std::string out;
        for (const auto& [cid, typeAndApn] : contexts_) {
            out += Answer("+CGDCONT: " + std::to_string(cid) + "," + typeAndApn + ",\"0.0.0.0\",0,0");
        }
        return out + Answer("OK");
    }
    if (StartsWith(upper, "+CGDCONT=")) {
        const std::string arguments = command.substr(9);
        const int cid = std::atoi(arguments.c_str());
        // atoi gives 0 for text that is no number, so that is refused here as well.
        if (cid < 1 || cid > 10) {
            return Answer("ERROR");
        }
        // <cid>,<type>,<apn>[,...]: the type and APN are kept.
        const size_t type = arguments.find(',');
        // A cid alone removes the context.
        if (type == std::string::npos) {
            contexts_.erase(cid);
        } else {
            const size_t apn = arguments.find(',', type + 1);
            const size_t end = apn == std::string::npos ? std::string::npos : arguments.find(',', apn + 1);
            // Cuts from after the first comma to the third, or to the end. For 1,"IP","internet",0
            // the commas are at 1, 6 and 17, so 15 characters are kept: "IP","internet". With no
            // APN given, an empty quoted one is added, so +CGDCONT? can print the entry in the
            // same shape.
            contexts_[cid] = arguments.substr(type + 1, end == std::string::npos ? end : end - type - 1) +
                             (apn == std::string::npos ? ",\"\"" : "");
        }
        return Answer("OK");
    }
    // No context is active outside a data call; deactivating one is fine.
    if (upper == "+CGACT?") {
        std::string out;
        for (const auto& entry : contexts_) {
            out += Answer("+CGACT: " + std::to_string(entry.first) + ",0");
        }
        return out + Answer("OK");
    }
    if (StartsWith(upper, "+CGACT=0")) {
        return Answer("OK");
    }
    return Answer("ERROR");
}

std::string AtModem::Dial(const std::string& number) {
    // A locked SIM is reported ahead of a bad number, so the host learns that the PIN is what it
    // lacks.
    if (!StartsWith(number, "*99") || simLocked_) {
        return Answer(simLocked_ ? "+CME ERROR: 11" : "ERROR");
    }
    switch (settings_.dial) {
        case DialAnswer::Connect:
            // Only the Connect setting depends on registration; the other answers are given
            // whatever the network state.
            if (settings_.registration != Registration::Home) {
                return Answer("NO CARRIER");
            }
            connected_ = true;
            return Answer("CONNECT");
        case DialAnswer::NoCarrier:
            return Answer("NO CARRIER");
        case DialAnswer::Busy:
            return Answer("BUSY");
        case DialAnswer::NoDialTone:
            return Answer("NO DIALTONE");
    }
    return Answer("ERROR");
}
