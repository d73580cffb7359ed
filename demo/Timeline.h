// The demo's output: one line per event, in the order the events arrived,
// with the time since the start and the thread they arrived on. Events come
// from every thread (the host's, the module's worker, the library's own);
// they are numbered, kept, and can be waited for.
//
// Text lines read "+   12.345 ms  host     message  \"Connecting...\"".
// In JSON mode each line is one object: {"t_ms":12.345,"thread":"host",
// "event":"message", ...fields}.
//
// Thread-safe: one mutex guards the events and the output. Filters run while
// it is held and must not call the timeline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Objects keep their keys in the order they were written, so that every
// JSON line reads in the same order.
using Json = nlohmann::ordered_json;

struct TimelineEvent {
    size_t index = 0;
    double ms = 0.0;     // since the timeline started
    std::string thread;  // "host", "worker" or "library"
    std::string kind;    // "step", "call", "return", "message", "status", "trace", "libcall", ...
    std::string text;    // the readable rendering
    Json fields = Json::object();
};

using EventFilter = std::function<bool(const TimelineEvent&)>;

class Timeline {
public:
    enum class Format { Text, JsonLines };
    // Names the calling thread.
    using ThreadNamer = std::function<std::string()>;

    Timeline(Format format, std::FILE* out, ThreadNamer namer);
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    Format OutputFormat() const { return format_; }

    // Records and prints one event on the calling thread.
    void Add(const std::string& kind, const std::string& text, Json fields = Json::object());

    // The index the next event will get: a mark to wait or search from.
    size_t Mark() const;

    // The first event at or after `from` that `filter` accepts, waiting up to
    // `timeout` for it to arrive; nullopt on time-out.
    std::optional<TimelineEvent> WaitFor(size_t from, const EventFilter& filter,
                                         std::chrono::milliseconds timeout) const;
    // The events at or after `from` that `filter` accepts, now.
    std::vector<TimelineEvent> Find(size_t from, const EventFilter& filter) const;

    // A line for the user that is no event (help text, the prompt). Text
    // mode only; a prompt gets no newline.
    void Say(const std::string& line);
    void Prompt(const std::string& prompt);

    // Milliseconds since the start.
    double Now() const;

private:
    std::string Render(const TimelineEvent& event) const;

    const Format format_;
    std::FILE* const out_;
    const ThreadNamer namer_;
    const std::chrono::steady_clock::time_point start_;

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<TimelineEvent> events_;  // guarded by mutex_
};

// Event filters.
EventFilter OfKind(const std::string& kind);
EventFilter OnThread(const std::string& thread, EventFilter filter);
EventFilter MessageIs(const std::string& text);
// A status report whose first record has `status`.
EventFilter StatusReport(int status);
EventFilter LibraryCall(const std::string& function);
EventFilter TraceContaining(const std::string& text);

// Wide text (UTF-16 on Windows, UTF-32 on Linux) as UTF-8; null reads as "".
std::string Utf8(const wchar_t* text);
inline std::string Utf8(const std::wstring& text) {
    return Utf8(text.c_str());
}
// 8-bit text in the system's code page, as the module converts it, as wide
// text (the command line's names go to the module this way).
std::wstring FromSystemCodePage(const std::string& text);
// Quoted for a readable line: "text".
std::string Quoted(const std::string& text);
