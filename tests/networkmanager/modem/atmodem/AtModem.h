// The command side of the simulated modem: AT command lines in, the modem's
// answers out. It knows the commands a mobile-broadband daemon's generic
// driver sends to a GSM modem and answers ERROR to every other one:
//   AT, E V Q X Z &C &D &F H (basic settings: OK; E0/E1 set the echo)
//   +CGMI / +GMI "VORTAN", +CGMM / +GMM "VRT-1"
//   +CRSM (the SIM's ICCID and the length of its MNC), +CIMI (the operator's
//   MCC and MNC, then a subscriber number), +CSQ, +COPS=0,
//   +COPS=3,<format>, +COPS? (the operator by name, or by MCC and MNC)
//   +CPIN? (READY, or SIM PIN while a PIN is set and not yet given),
//   +CPIN="<pin>" (OK, or +CME ERROR: 16 for a wrong one)
//   +CREG / +CGREG ? =? =<n> (the registration set at run time; with n > 0
//   a change is sent unsolicited)
//   +CGDCONT=? (IP, IPV6, IPV4V6), +CGDCONT? (the contexts set), +CGDCONT=,
//   +CGACT? (none active), +CGACT=0,...
//   D*99***<cid># / D*99# (CONNECT, NO CARRIER, BUSY or NO DIALTONE)
// Single-threaded; the caller feeds it bytes and writes out what it returns.
#pragma once

#include <map>
#include <string>

enum class Registration { Home, Searching, Denied, Idle };
enum class DialAnswer { Connect, NoCarrier, Busy, NoDialTone };

struct ModemSettings {
    std::string pin;  // empty: the SIM asks for none
    Registration registration = Registration::Home;
    DialAnswer dial = DialAnswer::Connect;
    std::string operatorCode = "00101";  // MCC and MNC of the network and the SIM
};

class AtModem {
public:
    explicit AtModem(ModemSettings settings);

    // Bytes from the line in command mode; the answers to write back. After
    // an answer of CONNECT the line is in data mode: Connected() is true and
    // the caller stops feeding until DataCallEnded().
    std::string Feed(const std::string& bytes);
    bool Connected() const { return connected_; }
    // The data call has ended (either end): back to command mode; the text to
    // send (NO CARRIER).
    std::string DataCallEnded();
    // The network's registration changes; the unsolicited reports to send
    // (empty when none were asked for or the line is in data mode).
    std::string SetRegistration(Registration registration);
    Registration CurrentRegistration() const { return settings_.registration; }

private:
    std::string Execute(const std::string& line);
    std::string Basic(const std::string& commands);
    std::string Extended(const std::string& command);
    std::string Dial(const std::string& number);
    std::string Registrations(const char* name, int mode) const;
    std::string Answer(const std::string& text) const;

    ModemSettings settings_;
    bool simLocked_ = false;
    bool echo_ = true;
    bool connected_ = false;
    int cregMode_ = 0;
    int cgregMode_ = 0;
    int copsFormat_ = 0;
    std::map<int, std::string> contexts_;  // cid -> its "<type>,<apn>" as given to +CGDCONT=
    std::string pending_;                  // a command line not yet ended by CR
};
