/*
 * Collects events from several threads into one vector, printing each as it is added, and lets
 * callers search that vector or wait on it. A caller that wants the effect of an action takes Mark
 * first, acts, then passes the mark to WaitFor or Find, so older events cannot match. The filter
 * functions build the tests for those searches. mutex_ covers both the vector and the output,
 * which keeps the printed order equal to the stored order.
 */
#include "Timeline.h"

#include <windows.h>

#include <array>
#include <utility>

Timeline::Timeline(Format format, std::FILE* out, ThreadNamer namer)
    : format_(format), out_(out), namer_(std::move(namer)), start_(std::chrono::steady_clock::now()) {}

double Timeline::Now() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

void Timeline::Add(const std::string& kind, const std::string& text, Json fields) {
    TimelineEvent event;
    // Asked before the lock is taken, on the thread that adds the event; with an empty namer the
    // thread is recorded as "host".
    event.thread = namer_ ? namer_() : std::string("host");
    event.kind = kind;
    event.text = text;
    event.fields = std::move(fields);
    {
        // The time is taken under the lock, so that the printed times never
        // run backwards however the threads interleave.
        std::lock_guard lock(mutex_);
        // The index is the event's position in events_, which is why Mark can return the size as
        // the next index.
        event.index = events_.size();
        event.ms = Now();
        // Rendered before the move below empties the event.
        const std::string line = Render(event);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
        events_.push_back(std::move(event));
    }
    added_.notify_all();
}

size_t Timeline::Mark() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::optional<TimelineEvent> Timeline::WaitFor(size_t from, const EventFilter& filter,
                                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<TimelineEvent> found;
    // Kept outside the predicate, so that each wake-up resumes where the last one stopped: with
    // from 5 and events 5 and 6 rejected, the next look starts at 7. Events already present are
    // tested before any waiting.
    size_t next = from;
    added_.wait_for(lock, timeout, [&] {
        for (; next < events_.size(); ++next) {
            if (filter(events_[next])) {
                // A copy, because events_ may move its elements once the lock is released.
                found = events_[next];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<TimelineEvent> Timeline::Find(size_t from, const EventFilter& filter) const {
    std::lock_guard lock(mutex_);
    std::vector<TimelineEvent> out;
    for (size_t i = from; i < events_.size(); ++i) {
        if (filter(events_[i])) {
            out.push_back(events_[i]);
        }
    }
    return out;
}

void Timeline::Say(const std::string& line) {
    // JSON output holds events only, so that a reader can parse it line by line.
    if (format_ != Format::Text) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Timeline::Prompt(const std::string& prompt) {
    if (format_ != Format::Text) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::fputs(prompt.c_str(), out_);
    std::fflush(out_);
}

std::string Timeline::Render(const TimelineEvent& event) const {
    if (format_ == Format::JsonLines) {
        // The common keys first, then the event's own.
        Json line;
        line["t_ms"] = static_cast<double>(static_cast<long long>(event.ms * 1000.0 + 0.5)) / 1000.0;
        line["thread"] = event.thread;
        line["event"] = event.kind;
        for (const auto& [key, value] : event.fields.items()) {
            // A field named t_ms, thread or event replaces the common value.
            line[key] = value;
        }
        // Texts from the library are 8-bit and may not be UTF-8: replaced,
        // never thrown over.
        return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    std::array<char, 32> time{};
    std::snprintf(time.data(), time.size(), "+%9.3f ms", event.ms);
    std::array<char, 64> head{};
    // An over-long thread or kind name is cut to fit head; the event's text is appended separately
    // and keeps its full length.
    std::snprintf(head.data(), head.size(), "%s  %-7s  %-8s ", time.data(), event.thread.c_str(), event.kind.c_str());
    return std::string(head.data()) + event.text + "\n";
}

EventFilter OfKind(const std::string& kind) {
    return [kind](const TimelineEvent& event) { return event.kind == kind; };
}

EventFilter OnThread(const std::string& thread, EventFilter filter) {
    return [thread, filter = std::move(filter)](const TimelineEvent& event) {
        return event.thread == thread && filter(event);
    };
}

EventFilter MessageIs(const std::string& text) {
    return [text](const TimelineEvent& event) {
        return event.kind == "message" && event.fields.value("text", std::string()) == text;
    };
}

EventFilter StatusReport(int status) {
    return [status](const TimelineEvent& event) {
        if (event.kind != "status") {
            return false;
        }
        const auto records = event.fields.find("records");
        // A record without a status counts as -2, so it matches only a filter asking for -2.
        return records != event.fields.end() && records->is_array() && !records->empty() &&
               (*records)[0].value("status", -2) == status;
    };
}

EventFilter LibraryCall(const std::string& function) {
    return [function](const TimelineEvent& event) {
        return event.kind == "libcall" && event.fields.value("function", std::string()) == function;
    };
}

EventFilter TraceContaining(const std::string& text) {
    return [text](const TimelineEvent& event) {
        return event.kind == "trace" && event.fields.value("text", std::string()).find(text) != std::string::npos;
    };
}

std::string Utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    // The length -1 makes the size include the terminator: "ab" gives 3, so 1 means no text and 0
    // a failure. The second call writes the terminator too, and the resize to 2 drops it.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::wstring FromSystemCodePage(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The same two-step conversion as in Utf8, counted in wide characters; it stops at the first
    // null character in text.
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), size);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}
