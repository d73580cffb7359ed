/*
 * Turns a list of timeline events into one SVG document, built as a string, and writes it to a
 * file on request. Before the marks are drawn, each event gets an x position, a flag for a
 * shortened wait and the connection state it leaves; these lists run parallel to the events, so
 * one index serves them all. SVG paints later elements over earlier ones, so the backgrounds are
 * added first, then the band and the step lines, then the marks and the legend. Texts taken from
 * events pass through Xml() before they enter the document.
 */
#include "TimelineSvg.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "RecordSets.h"
#include "TextExtent.h"

namespace {

constexpr double kLeft = 96.0;         // room for the lane names
constexpr double kHeader = 150.0;      // room for the step names
constexpr double kLaneHeight = 185.0;  // a lane, its labels above its marks
constexpr double kMarkDrop = 165.0;    // a mark's height in its lane
constexpr double kBandHeight = 26.0;
// Both limits are in pixels. At 120 pixels per millisecond the drawing is true to scale only for
// gaps from 0.125 ms (15 px) to about 0.583 ms (70 px).
constexpr double kMinGap = 15.0;  // the least distance between two marks
constexpr double kMaxGap = 70.0;  // a longer wait is drawn broken
constexpr double kPixelsPerMs = 120.0;
// Counted in bytes, not characters, and without the three dots that Label() adds.
constexpr size_t kLabelLength = 32;

// XML text: escaped, bytes that are not UTF-8 (texts from a library may be
// in another code page) and control characters replaced with '?'.
std::string Xml(const std::string& text) {
    std::string out;
    // Each round handles one character of `length` bytes, or a single bad byte. A valid multi-byte
    // character is copied whole and never reaches the escapes below.
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
        } else if (byte >= 0xE0) {
            length = 3;
        } else if (byte >= 0xC2 && byte < 0xE0) {
            length = 2;
        } else if (byte >= 0x80) {
            length = 0;  // a stray continuation or an invalid lead byte
        }
        // The length test comes first, so that a character cut off by the end of the text is
        // refused before its missing bytes are read: a lone C3 at the end needs two bytes, finds
        // one and becomes '?'.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            out += '?';
            // Only the bad byte is passed over and the next one is judged afresh: C3 41 gives
            // "?A", so the letter is not lost.
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (byte < 0x20 && byte != '\t' && byte != '\n') {
            // XML 1.0 forbids most characters below 0x20, and one of them would make a parser
            // refuse the whole picture. A carriage return is replaced here too, though XML would
            // allow it.
            out += '?';
        } else {
            switch (byte) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    out += static_cast<char>(byte);
            }
        }
        i += length;
    }
    return out;
}

// Coordinates get one decimal, so 96 becomes "96.0". snprintf cuts a longer result to the buffer
// and still ends it with a null.
std::string Number(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", value);
    return text.data();
}

std::string Milliseconds(double ms) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f ms", ms);
    return text.data();
}

// A label cut to a readable length, never inside a UTF-8 character.
std::string Label(const std::string& text) {
    if (text.size() <= kLabelLength) {
        return text;
    }
    size_t cut = kLabelLength;
    // text[cut] is the first byte left out. If it continues a character, that character began
    // earlier, so the cut moves back to its lead byte: with 31 letters and then a two-byte
    // character, byte 32 is a continuation and the cut becomes 31. The test on zero ends the
    // search in a text of continuation bytes alone.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + "...";
}

// The connection state a status report leaves, by its first record.
struct Band {
    const char* name;
    const char* colour;
};
// The four states are told apart by address, in BandAfter() and where equal neighbours are joined,
// so pass pointers to these objects and never to copies.
constexpr Band kNotConnected{"not connected", "#d9d9d9"};
constexpr Band kConnecting{"connecting", "#ffd966"};
constexpr Band kConnected{"connected", "#6aa84f"};
constexpr Band kFailed{"failed or refused", "#e06666"};

// Steps the connection state machine by one event: given the state before it, returns the state
// after it. Events that say nothing about the connection return `current`, so the result is null
// only if the caller passed null.
const Band* BandAfter(const TimelineEvent& event, const Band* current) {
    if (event.kind == "call" && event.fields.value("op", std::string()) == "Connect") {
        // A Connect call made while connected changes nothing; from the other three states it
        // starts a new attempt, also after a failure.
        return current == &kConnected ? current : &kConnecting;
    }
    if (event.kind == "return" && event.fields.value("op", std::string()) == "Connect" &&
        event.fields.value("result", true) == false && current == &kConnecting) {
        // A refused Connect takes back only the state its own call brought. If a status report
        // came between call and return, the state is no longer "connecting" and the report stands.
        // A return without a "result" field counts as true and changes nothing.
        return &kNotConnected;
    }
    if (event.kind != "status") {
        return current;
    }
    const auto records = event.fields.find("records");
    if (records == event.fields.end() || !records->is_array() || records->empty()) {
        return current;
    }
    // Only the first record decides, whatever the others say. Values other than 0 and 1 count as
    // failed, and so does a record without a status, which reads as -1.
    switch ((*records)[0].value("status", -1)) {
        case 0:
            return &kNotConnected;
        case 1:
            return &kConnected;
        default:
            return &kFailed;
    }
}

// The mark of an event, centred on (x, y).
std::string Mark(const TimelineEvent& event, double x, double y, const Band* band) {
    const std::string cx = Number(x);
    const std::string cy = Number(y);
    // Gives a point as "x,y", offset from the mark's centre. SVG's y grows downwards, so a
    // negative dy lies above the centre.
    const auto at = [&](double dx, double dy) { return Number(x + dx) + "," + Number(y + dy); };
    const std::string& kind = event.kind;
    if (kind == "call") {
        // A call's triangle points right and a return's points left, so that the pair can be told
        // apart without colour.
        return "<polygon points=\"" + at(-5, -6) + " " + at(6, 0) + " " + at(-5, 6) + "\" fill=\"#1f77b4\"/>";
    }
    if (kind == "return") {
        return "<polygon points=\"" + at(5, -5) + " " + at(-5, 0) + " " + at(5, 5) +
               "\" fill=\"white\" stroke=\"#1f77b4\" stroke-width=\"1.5\"/>";
    }
    // The only kind that reads `band`, which must not be null here; the other shapes ignore it.
    if (kind == "status") {
        return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"6\" fill=\"" + band->colour +
               "\" stroke=\"#333\" stroke-width=\"1\"/>";
    }
    if (kind == "message") {
        return "<rect x=\"" + Number(x - 5) + "\" y=\"" + Number(y - 5) +
               "\" width=\"10\" height=\"10\" fill=\"#ff7f0e\"/>";
    }
    if (kind == "trace") {
        return "<polygon points=\"" + at(0, -6) + " " + at(6, 0) + " " + at(0, 6) + " " + at(-6, 0) +
               "\" fill=\"#8c8c8c\"/>";
    }
    if (kind == "libcall") {
        return "<rect x=\"" + Number(x - 2) + "\" y=\"" + Number(y - 7) +
               "\" width=\"4\" height=\"14\" fill=\"#9467bd\"/>";
    }
    if (kind == "error") {
        return "<path d=\"M" + at(-5, -5) + " L" + at(5, 5) + " M" + at(5, -5) + " L" + at(-5, 5) +
               "\" stroke=\"#cc0000\" stroke-width=\"2.5\"/>";
    }
    if (kind == "script") {
        return "<path d=\"M" + at(-5, 0) + " L" + at(5, 0) + " M" + at(0, -5) + " L" + at(0, 5) +
               "\" stroke=\"#17becf\" stroke-width=\"2.5\"/>";
    }
    // Kinds without a shape of their own, such as "step", "start" or "done", get a small dot, so
    // that no event is left out of the picture.
    return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"2.5\" fill=\"#444\"/>";
}

// The legend: each kind of mark, then each connection state, with its name.
struct LegendEntry {
    const char* kind;  // a mark's kind, or null for a band's colour
    const Band* band;
    const char* name;
    double x = 0.0;  // the mark's centre
    double y = 0.0;
};
struct Legend {
    std::vector<LegendEntry> entries;
    double bottom = 0.0;  // the centre line of the last row
};

constexpr double kLegendRowHeight = 22.0;
constexpr double kLegendFontSize = 10.0;
// From an entry's centre: the mark reaches 6 px left, its name starts 10 px
// right; between the end of one name and the next mark at least kLegendGap.
constexpr double kLegendMarkLeft = 6.0;
constexpr double kLegendNameOffset = 10.0;
constexpr double kLegendGap = 16.0;

// Entries left to right from kLeft, a new row below whenever the next one
// would reach past `width`, so that the legend stays inside the picture
// however short the play.
Legend LayOutLegend(double width, double top) {
    Legend legend;
    legend.entries = {{"call", nullptr, "call"},
                      {"return", nullptr, "return"},
                      {"status", nullptr, "status report"},
                      {"message", nullptr, "message"},
                      {"trace", nullptr, "trace line"},
                      {"libcall", nullptr, "library call"},
                      {"script", nullptr, "library scripted"},
                      {"error", nullptr, "error"},
                      {nullptr, &kNotConnected, kNotConnected.name},
                      {nullptr, &kConnecting, kConnecting.name},
                      {nullptr, &kConnected, kConnected.name},
                      {nullptr, &kFailed, kFailed.name}};
    double x = kLeft;
    double y = top;
    for (LegendEntry& entry : legend.entries) {
        // The name after its mark, a gap, and the next entry's mark.
        const double extent = kLegendNameOffset + TextWidth(entry.name, kLegendFontSize) + kLegendGap + kLegendMarkLeft;
        // An entry that starts a row stays there even if it is too wide, otherwise the first one
        // would leave an empty row above it. A name 22 px wide has an extent of 10 + 22 + 16 + 6 =
        // 54: from x = 96 the next mark is centred at 150 and its left edge at 144, 16 px after
        // the name's end at 128.
        if (x > kLeft && x + extent > width) {
            x = kLeft;
            y += kLegendRowHeight;
        }
        entry.x = x;
        entry.y = y;
        x += extent;
    }
    legend.bottom = y;
    return legend;
}

// A status report's label: the first record's status first, then whose it
// is, so that a label cut to length still shows the value.
std::string StatusLabel(const TimelineEvent& event) {
    const auto records = event.fields.find("records");
    // Without a usable record the event's own text serves as the label.
    if (records == event.fields.end() || !records->is_array() || records->empty()) {
        return event.text;
    }
    const Json& first = (*records)[0];
    const int status = first.value("status", -1);
    std::string label = std::to_string(status) + " " + StatusName(status) + ": \"" +
                        first.value("connectName", std::string()) + "\" on \"" +
                        first.value("deviceName", std::string()) + "\"";
    if (records->size() > 1) {
        // The first record is already named, so three records end in " and 2 more". Label() may
        // cut this tail off; the tooltip shows the event's full text instead.
        label += " and " + std::to_string(records->size() - 1) + " more";
    }
    return label;
}

// The kinds whose text is written beside the mark. Others, such as returns and trace lines, show
// theirs only in the tooltip, which keeps the lanes readable.
bool Labelled(const std::string& kind) {
    return kind == "call" || kind == "status" || kind == "message" || kind == "error" || kind == "libcall" ||
           kind == "script" || kind == "command";
}

}  // namespace

// Works in two parts: first all positions and sizes, since the SVG header needs the final width
// and height, then the elements in painting order. An empty list still gives a valid picture with
// three lanes, the axis and the legend.
std::string RenderTimelineSvg(const std::vector<TimelineEvent>& events) {
    // The lanes: the three known threads first, then others as they come.
    std::vector<std::string> lanes = {"host", "library", "worker"};
    for (const TimelineEvent& event : events) {
        if (std::find(lanes.begin(), lanes.end(), event.thread) == lanes.end()) {
            lanes.push_back(event.thread);
        }
    }
    const auto laneOf = [&](const std::string& thread) {
        // The search always succeeds for an event's thread, because the loop above has added every
        // thread that occurs. The index comes back as a double for the pixel arithmetic.
        return static_cast<double>(std::find(lanes.begin(), lanes.end(), thread) - lanes.begin());
    };

    std::vector<double> xs;
    std::vector<bool> broken;
    double x = kLeft + 20.0;
    for (size_t i = 0; i < events.size(); ++i) {
        // The distance follows the time since the event before, in list order. A gap of 0.05 ms
        // wants 6 px and gets 15; 0.3 ms wants and gets 36; 2 ms wants 240, gets 70 and is marked
        // broken. Equal or even falling times still move 15 px right, so x never runs backwards.
        const double wanted = i == 0 ? 0.0 : (events[i].ms - events[i - 1].ms) * kPixelsPerMs;
        broken.push_back(i > 0 && wanted > kMaxGap);
        x += i == 0 ? 0.0 : std::clamp(wanted, kMinGap, kMaxGap);
        xs.push_back(x);
    }
    // The heights build on one another: with three lanes the lanes end at 150 + 3 * 185 = 705, the
    // band starts at 717, the axis lies at 759 and the legend's first row at 815.
    const double lanesBottom = kHeader + kLaneHeight * static_cast<double>(lanes.size());
    const double bandTop = lanesBottom + 12.0;
    const double axisY = bandTop + kBandHeight + 16.0;
    // The space right of the last mark leaves room for its slanted label. The legend wraps at this
    // width, so the width must be known before the height.
    const double width = x + 260.0;
    const Legend legend = LayOutLegend(width, axisY + 56.0);
    const double height = legend.bottom + 14.0;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
           "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) +
           "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"10\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"8\" y=\"18\" font-size=\"14\" font-weight=\"bold\">dialbridge-demo timeline</text>\n";

    // The lanes.
    for (size_t lane = 0; lane < lanes.size(); ++lane) {
        const double top = kHeader + kLaneHeight * static_cast<double>(lane);
        svg += "<rect x=\"0\" y=\"" + Number(top) + "\" width=\"" + Number(width) + "\" height=\"" +
               Number(kLaneHeight) + "\" fill=\"" + (lane % 2 == 0 ? "#f7f9fc" : "#ffffff") + "\"/>\n";
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(top + kMarkDrop) + "\" x2=\"" + Number(width) +
               "\" y2=\"" + Number(top + kMarkDrop) + "\" stroke=\"#c0c8d8\"/>\n";
        svg += "<text class=\"lane\" x=\"8\" y=\"" + Number(top + kMarkDrop + 4) +
               "\" font-size=\"13\" font-weight=\"bold\">" + Xml(lanes[lane]) + "</text>\n";
    }

    // The connection state band: one piece per stretch of one state.
    const Band* band = &kNotConnected;
    std::vector<const Band*> bands;
    for (const TimelineEvent& event : events) {
        // bands[i] is the state after event i, so a piece of the band begins at the event that
        // brought the change.
        band = BandAfter(event, band);
        bands.push_back(band);
    }
    for (size_t first = 0; first < events.size();) {
        size_t next = first + 1;
        // Neighbours in the same state join into one piece, which ends where the next state's
        // first event stands.
        while (next < events.size() && bands[next] == bands[first]) {
            ++next;
        }
        const double from = xs[first];
        const double to = next < events.size() ? xs[next] : from + 20.0;
        svg += "<rect class=\"state\" x=\"" + Number(from) + "\" y=\"" + Number(bandTop) + "\" width=\"" +
               Number(to - from) + "\" height=\"" + Number(kBandHeight) + "\" fill=\"" + bands[first]->colour +
               "\"><title>" + bands[first]->name + " from " + Milliseconds(events[first].ms) + "</title></rect>\n";
        first = next;
    }
    svg += "<text x=\"8\" y=\"" + Number(bandTop + 17) + "\" font-size=\"11\" font-weight=\"bold\">connection</text>\n";

    // The steps: a line across the lanes, the name above, the time below.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != "step") {
            continue;
        }
        const std::string sx = Number(xs[i]);
        svg += "<line x1=\"" + sx + "\" y1=\"" + Number(kHeader - 4) + "\" x2=\"" + sx + "\" y2=\"" +
               Number(bandTop + kBandHeight) + "\" stroke=\"#999\" stroke-dasharray=\"3,3\"/>\n";
        const std::string name = events[i].fields.value("name", std::string());
        // Both texts of a step turn about their own anchor. The name starts at the line and climbs
        // to the right; the time is anchored at its end, so it rises from the lower left and stops
        // at the line.
        svg += "<text x=\"" + sx + "\" y=\"" + Number(kHeader - 8) + "\" transform=\"rotate(-50 " + sx + " " +
               Number(kHeader - 8) + ")\" font-size=\"11\" font-weight=\"bold\">" + Xml(name) + "</text>\n";
        svg += "<text x=\"" + sx + "\" y=\"" + Number(axisY + 6) + "\" transform=\"rotate(-50 " + sx + " " +
               Number(axisY + 6) + ")\" font-size=\"9\" text-anchor=\"end\">" + Milliseconds(events[i].ms) +
               "</text>\n";
    }
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(axisY) + "\" x2=\"" + Number(width) + "\" y2=\"" +
           Number(axisY) + "\" stroke=\"#333\"/>\n";
    svg += "<text x=\"8\" y=\"" + Number(axisY + 4) + "\" font-size=\"11\">time</text>\n";

    // The events.
    for (size_t i = 0; i < events.size(); ++i) {
        const TimelineEvent& event = events[i];
        const double y = kHeader + kLaneHeight * laneOf(event.thread) + kMarkDrop;
        const std::string sx = Number(xs[i]);
        if (broken[i]) {
            // A wait longer than the picture shows: two slanted strokes on the axis.
            const double bx = xs[i] - kMaxGap / 2.0;
            svg += "<path d=\"M" + Number(bx - 4) + "," + Number(axisY + 5) + " L" + Number(bx) + "," +
                   Number(axisY - 5) + " M" + Number(bx) + "," + Number(axisY + 5) + " L" + Number(bx + 4) + "," +
                   Number(axisY - 5) + "\" stroke=\"#333\"/>\n";
        }
        // The id carries the event's own index and not its place in this list, so that it matches
        // the event elsewhere even if a caller passes a selection.
        svg += "<g class=\"event\" id=\"e" + std::to_string(event.index) + "\" data-index=\"" +
               std::to_string(event.index) + "\" data-thread=\"" + Xml(event.thread) + "\" data-kind=\"" +
               Xml(event.kind) + "\" data-t=\"" + Milliseconds(event.ms) + "\">";
        svg += "<title>+" + Milliseconds(event.ms) + "  " + Xml(event.thread) + "  " + Xml(event.kind) + "  " +
               Xml(event.text) + "</title>";
        // A status mark takes the state after its event, the same colour as the band that starts
        // beneath it.
        svg += Mark(event, xs[i], y, bands[i]);
        if (Labelled(event.kind)) {
            const std::string ly = Number(y - 10);
            svg += "<text x=\"" + sx + "\" y=\"" + ly + "\" transform=\"rotate(-65 " + sx + " " + ly + ")\">" +
                   Xml(Label(event.kind == "status" ? StatusLabel(event) : event.text)) + "</text>";
        }
        svg += "</g>\n";
    }

    // The legend, in rows that fit the picture's width.
    for (const LegendEntry& entry : legend.entries) {
        if (entry.kind != nullptr) {
            // Mark() reads only the kind of an event, so the sample needs no other field. The
            // connected state lends the status mark its colour and does nothing for the rest.
            TimelineEvent sample;
            sample.kind = entry.kind;
            svg += "<g class=\"legend\">" + Mark(sample, entry.x, entry.y, &kConnected) + "<text x=\"" +
                   Number(entry.x + 10) + "\" y=\"" + Number(entry.y + 4) + "\">" + entry.name + "</text></g>\n";
        } else {
            svg += "<g class=\"legend\"><rect x=\"" + Number(entry.x - 5) + "\" y=\"" + Number(entry.y - 6) +
                   "\" width=\"12\" height=\"12\" fill=\"" + entry.band->colour + "\"/><text x=\"" +
                   Number(entry.x + 10) + "\" y=\"" + Number(entry.y + 4) + "\">" + entry.name + "</text></g>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

bool WriteTimelineSvg(const std::vector<TimelineEvent>& events, const std::string& path) {
    // Binary mode keeps the line ends as they were built, on Windows too. An existing file is
    // emptied at once, so its old content is gone even if the writing fails later.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << RenderTimelineSvg(events);
    // Closing before the test flushes what is still buffered, so that a full disk turns up in the
    // stream's state. A failed open shows there as well, since output to an unopened file does
    // nothing.
    out.close();
    return static_cast<bool>(out);
}
