// Reading the module's record sets by cursor, into JSON records and a
// readable line, and the listener that puts every report on the timeline.
#pragma once

#include <NetConnect.h>

#include <string>

#include "Timeline.h"

// Every record of `set`, from MoveFirst on: [{connectName, deviceName,
// status, connectType, reserved}]. A null set gives null.
Json ReadStatusSet(INetConnectStatus* set);
// [{deviceName, connectTypeName, status, connectType}]; null gives null.
Json ReadDeviceList(INetConnectDeviceList* set);

// "\"Internet\" on \"Data modem VORTAN 7\": 1 connected, type 2", records
// joined by "; "; "null" and "empty set" for those.
std::string DescribeStatusRecords(const Json& records);
std::string DescribeDeviceRecords(const Json& records);
// The meaning of a status code: "connected", "not connected", ...
const char* StatusName(int status);

// The host's listener: each report becomes one timeline event on the thread
// that delivers it ("status" with the records, "message" with the text).
class TimelineListener final : public INetConnectEvent {
public:
    explicit TimelineListener(Timeline& timeline) : timeline_(timeline) {}
    TimelineListener(const TimelineListener&) = delete;
    TimelineListener& operator=(const TimelineListener&) = delete;

    void OnConnectStatus(INetConnectStatus* status) override;
    void OnMessage(const wchar_t* text) override;

private:
    Timeline& timeline_;
};
