#include "base/trace_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace talo {
namespace {

using namespace std::chrono_literals;

// The exact document: a named track, an instant with arguments, a span, then a second thread's
// track; times in microseconds from the start with three decimals; names and texts escaped.
TEST(TraceLog, WritesTheTraceEventFormat) {
  const auto start = TraceLog::Clock::now();
  TraceLog log(start);
  log.name_thread("talo-host");
  log.instant("tick", "session", start + 1500ns, "\"seq\": 1");
  log.span("PREPARING_\"B\"", "handover", start + 2ms, start + 2ms + 16250us);
  std::thread([&] { log.instant("frame_received", "engine", start + 3us); }).join();
  EXPECT_EQ(log.to_json(),
            "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"talo-host\"}},\n"
            "{\"name\": \"tick\", \"ph\": \"i\", \"pid\": 1, \"tid\": 1, \"cat\": \"session\", \"ts\": 1.500, "
            "\"s\": \"t\", \"args\": {\"seq\": 1}},\n"
            "{\"name\": \"PREPARING_\\\"B\\\"\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"handover\", "
            "\"ts\": 2000.000, \"dur\": 16250.000},\n"
            "{\"name\": \"frame_received\", \"ph\": \"i\", \"pid\": 1, \"tid\": 2, \"cat\": \"engine\", \"ts\": 3.000, "
            "\"s\": \"t\"}\n"
            "]}\n");
}

TEST(TraceLog, JsonStringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string("a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\u000a\\u0001é\"");
}

}  // namespace
}  // namespace talo
