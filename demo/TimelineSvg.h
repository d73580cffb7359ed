// The timeline as a picture (--svg FILE): one lane per thread (host,
// library, worker, in that order, then any other), every event a mark at its
// time in its thread's lane, the play's steps as lines across the lanes, and
// the connection state as a band below them.
//
// Close events are spread to a minimum distance and long waits shortened,
// so that the marks stay apart: time runs left to right, the axis shows the
// times of the steps, and each mark's tooltip gives its exact time and text.
// Each mark is an element <g class="event" id="eN" data-index="N"
// data-thread=... data-kind=... data-t=...>, so that a tool finds every
// event of the JSON lines in it.
#pragma once

#include <string>
#include <vector>

#include "Timeline.h"

std::string RenderTimelineSvg(const std::vector<TimelineEvent>& events);
// Writes RenderTimelineSvg(events) to `path`; false when it cannot.
bool WriteTimelineSvg(const std::vector<TimelineEvent>& events, const std::string& path);
