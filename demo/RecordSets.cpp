/*
 * Copies the module's record sets into JSON, turns that JSON into one readable line, and posts
 * both to the timeline when the listener is called. The line is made from the copied records,
 * never from the set, so the two forms of an event agree. Null and empty stay apart all the way
 * through, because the plays check for one or the other.
 */
#include "RecordSets.h"

// Uses the set's own cursor: MoveFirst makes the result independent of where it stood, and it is
// left past the last record. When MoveFirst answers false the result is an empty array, not null.
Json ReadStatusSet(INetConnectStatus* set) {
    if (set == nullptr) {
        return nullptr;
    }
    Json records = Json::array();
    for (bool more = set->MoveFirst(); more; more = set->MoveNext()) {
        records.push_back({{"connectName", Utf8(set->GetConnectName())},
                           {"deviceName", Utf8(set->GetDeviceName())},
                           {"status", set->GetStatus()},
                           {"connectType", set->GetConnectType()},
                           {"reserved", set->GetReserved()}});
    }
    return records;
}

Json ReadDeviceList(INetConnectDeviceList* set) {
    if (set == nullptr) {
        return nullptr;
    }
    Json records = Json::array();
    for (bool more = set->MoveFirst(); more; more = set->MoveNext()) {
        records.push_back({{"deviceName", Utf8(set->GetDeviceName())},
                           {"connectTypeName", Utf8(set->GetConnectTypeName())},
                           {"status", set->GetStatus()},
                           {"connectType", set->GetConnectType()}});
    }
    return records;
}

// The value -1 is also what the describing functions put in for a record without a status field.
const char* StatusName(int status) {
    switch (status) {
        case -1:
            return "not set";
        case 0:
            return "not connected";
        case 1:
            return "connected";
        case 5:
            return "set-up failed";
        case 7:
            return "refused (error 38)";
        default:
            return "unknown";
    }
}

namespace {

template <class Describe>
std::string Join(const Json& records, Describe describe) {
    // Null is tested first, so that a missing set and a set without records read differently.
    if (records.is_null()) {
        return "null";
    }
    if (records.empty()) {
        return "empty set";
    }
    std::string text;
    for (const Json& record : records) {
        if (!text.empty()) {
            text += "; ";
        }
        text += describe(record);
    }
    return text;
}

}  // namespace

// Missing fields get defaults instead of failing: a record without any fields reads as "" on "":
// -1 not set, type 0.
std::string DescribeStatusRecords(const Json& records) {
    return Join(records, [](const Json& record) {
        const int status = record.value("status", -1);
        return Quoted(record.value("connectName", "")) + " on " + Quoted(record.value("deviceName", "")) + ": " +
               std::to_string(status) + " " + StatusName(status) + ", type " +
               std::to_string(record.value("connectType", 0));
    });
}

std::string DescribeDeviceRecords(const Json& records) {
    return Join(records, [](const Json& record) {
        return Quoted(record.value("deviceName", "")) + " (" + record.value("connectTypeName", "") + ", status " +
               std::to_string(record.value("status", -1)) + ")";
    });
}

void TimelineListener::OnConnectStatus(INetConnectStatus* status) {
    // The set is lent for this call only: everything is read here.
    Json records = ReadStatusSet(status);
    // Made in a statement of its own, before the records are moved into the event. Within one call
    // the order of the arguments is not fixed, and the line could be built from records already
    // moved away.
    std::string text = DescribeStatusRecords(records);
    timeline_.Add("status", text, {{"records", std::move(records)}});
}

void TimelineListener::OnMessage(const wchar_t* text) {
    const std::string message = Utf8(text);
    // The "null" field keeps a null pointer distinguishable from an empty text.
    timeline_.Add("message", Quoted(message), {{"text", message}, {"null", text == nullptr}});
}
