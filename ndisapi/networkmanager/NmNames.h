// A device's name as the library lists it: clean printable text of bounded
// length, whatever bytes ModemManager, the modem or libnm gave. Pure
// functions, no GLib.
//
// The module reads the library's 8-bit texts in code page 0, which on Linux
// is UTF-8 (windows/kernel32_codepages_posix.cpp): the names are well-formed
// UTF-8 with no control character in them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ndisnm {

// The longest name in bytes, "<maker> <model> (<interface>)" whole: at most
// as many wide characters as the module converts without memory of its own
// (128 with the terminating NUL).
inline constexpr size_t kMaxDeviceNameBytes = 127;
// The longest interface kept in a name (a Linux interface name has at most
// 15 bytes; a modem's port name is no longer).
inline constexpr size_t kMaxInterfaceBytes = 63;

// `text` as one line of printable UTF-8: escape sequences (ESC or C1 CSI,
// OSC and the string controls, with their parameters) and DEL dropped, every
// other control character (C0, C1, the line and paragraph separators) and
// every Unicode space a blank, the marks that reorder or hide text (bidi
// controls, zero-width characters) dropped, each ill-formed UTF-8 sequence
// U+FFFD; runs of blanks made one space, none at either end.
std::string CleanText(std::string_view text);

// "<maker and model> (<interface>)", each part cleaned; the kind ("Ethernet
// adapter") where maker and model clean to nothing, "Network device" where
// that is empty too; no " (...)" without an interface. Maker and model are
// cut (at a character, blanks at the cut trimmed) so that the whole name
// fits kMaxDeviceNameBytes; the interface is kept (up to kMaxInterfaceBytes).
std::string DeviceDisplayName(std::string_view makerAndModel, std::string_view kind, std::string_view iface);

}  // namespace ndisnm
