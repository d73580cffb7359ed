// How wide the timeline picture's text is drawn, as its renderer lays it
// out in DejaVu Sans, the first font the picture names: the sum of the
// glyphs' advance widths, read from the font (DejaVuSans.ttf, 2048 units to
// the em). A character outside printable ASCII counts one em, wider than
// most glyphs. Kerning, which only narrows a text, is left out. The picture
// (TimelineSvg.cpp) lays its legend out with it, and its check
// (tests/demo/SvgCheck.cpp) finds the entries' extents with it.
#pragma once

#include <array>
#include <string>

inline double TextWidth(const std::string& text, double fontSize) {
    // ' ' (32) to '~' (126).
    static constexpr std::array<int, 95> kAdvance = {
        651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
        1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
        2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
        1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
        1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
        1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};
    constexpr double kEm = 2048.0;
    double units = 0.0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) {
            units += kAdvance[byte - 32];
        } else if ((byte & 0xC0) != 0x80) {  // a character's first byte
            units += kEm;
        }
    }
    return units / kEm * fontSize;
}
