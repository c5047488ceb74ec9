#include "base/trace_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace talo {
namespace {

using namespace std::chrono_literals;

// The exact document: the process's and tracks' names first, then the events by time in whole
// microseconds (rounded down, a span's end as its begin), a span before what begins with it,
// states that follow one another sharing their boundary, and the state still open ended where
// the trace is written.
TEST(TraceLog, WritesTheTraceEventFormat) {
  const auto start = TraceLog::Clock::now();
  TraceLog log(start);
  log.name_process("talo-trace");
  log.name_thread("talo-host");
  const TraceLog::Track engine = log.track("moteur A");
  log.instant("tick", "session", start + 1500ns, "\"seq\": 1");
  log.span("PREPARING_\"B\"", "handover", start + 2ms + 700ns, start + 2ms + 16250us + 100ns);
  log.state(engine, "lancement", "moteur", start + 1999ns);
  log.state(engine, "actif", "moteur", start + 201452660ns);
  log.state(engine, "retrait", "moteur", start + 248926732ns);
  log.instant_on(engine, "Retire envoyé", "protocole", start + 248926732ns);
  log.span("PREPARING_B", "handover", start + 2ms, start + 3ms);
  std::thread([&] { log.instant("frame_received", "engine", start + 3us); }).join();
  EXPECT_EQ(log.track("moteur A"), engine);
  EXPECT_EQ(log.to_json(start + 300ms),
            "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n"
            "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 0, \"args\": {\"name\": \"talo-trace\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"talo-host\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 2, \"args\": {\"name\": \"moteur A\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 3, \"args\": {\"name\": \"fil 3\"}},\n"
            "{\"name\": \"lancement\", \"ph\": \"X\", \"pid\": 1, \"tid\": 2, \"cat\": \"moteur\", \"ts\": 1, "
            "\"dur\": 201451},\n"
            "{\"name\": \"tick\", \"ph\": \"i\", \"pid\": 1, \"tid\": 1, \"cat\": \"session\", \"ts\": 1, "
            "\"s\": \"t\", \"args\": {\"seq\": 1}},\n"
            "{\"name\": \"frame_received\", \"ph\": \"i\", \"pid\": 1, \"tid\": 3, \"cat\": \"engine\", \"ts\": 3, "
            "\"s\": \"t\"},\n"
            "{\"name\": \"PREPARING_\\\"B\\\"\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"handover\", "
            "\"ts\": 2000, \"dur\": 16250},\n"
            "{\"name\": \"PREPARING_B\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"handover\", "
            "\"ts\": 2000, \"dur\": 1000},\n"
            "{\"name\": \"actif\", \"ph\": \"X\", \"pid\": 1, \"tid\": 2, \"cat\": \"moteur\", \"ts\": 201452, "
            "\"dur\": 47474},\n"
            "{\"name\": \"retrait\", \"ph\": \"X\", \"pid\": 1, \"tid\": 2, \"cat\": \"moteur\", \"ts\": 248926, "
            "\"dur\": 51074},\n"
            "{\"name\": \"Retire envoyé\", \"ph\": \"i\", \"pid\": 1, \"tid\": 2, \"cat\": \"protocole\", "
            "\"ts\": 248926, \"s\": \"t\"}\n"
            "]}\n");
}

// A state ended by end_state is not ended again where the trace is written, and a thread that
// names itself gets a track of its own even where an ended thread had its id.
TEST(TraceLog, EndedStatesAndRenamedThreads) {
  const auto start = TraceLog::Clock::now();
  TraceLog log(start);
  const TraceLog::Track first = log.name_thread("préparation B");
  const TraceLog::Track second = log.name_thread("préparation A");
  EXPECT_NE(first, second);
  log.state(second, "lancement", "moteur", start + 5us);
  log.end_state(second, start + 9us);
  log.end_state(second, start + 20us);
  log.instant("sortie", "moteur", start + 10us);
  EXPECT_EQ(log.to_json(start + 1s),
            "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"préparation B\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 2, \"args\": {\"name\": \"préparation A\"}},\n"
            "{\"name\": \"lancement\", \"ph\": \"X\", \"pid\": 1, \"tid\": 2, \"cat\": \"moteur\", \"ts\": 5, "
            "\"dur\": 4},\n"
            "{\"name\": \"sortie\", \"ph\": \"i\", \"pid\": 1, \"tid\": 2, \"cat\": \"moteur\", \"ts\": 10, "
            "\"s\": \"t\"}\n"
            "]}\n");
}

// Phases that follow one another within one microsecond: each is drawn after the one before,
// a microsecond long, never as a span of no width at the begin of the next (which every
// reader takes for one inside it). A state after an ended one in the same microsecond likewise;
// a state in a later microsecond keeps its time.
TEST(TraceLog, StatesWithinOneMicrosecondFollowOneAnother) {
  const auto start = TraceLog::Clock::now();
  TraceLog log(start);
  const TraceLog::Track phases = log.name_thread("superviseur");
  log.state(phases, "ACTIVE_B", "phase", start + 7us + 100ns);
  log.state(phases, "ACTION_2_SUR_B", "phase", start + 9us + 300ns);
  log.state(phases, "RETIRING_A", "phase", start + 9us + 700ns);
  log.state(phases, "TERMINATED", "phase", start + 9us + 900ns);
  log.state(phases, "FIN", "phase", start + 15us);
  log.end_state(phases, start + 15us + 200ns);
  log.state(phases, "APRES", "phase", start + 15us + 400ns);
  const std::string json = log.to_json(start + 20us);
  const auto span = [](const char* name, int ts, int dur) {
    return std::string("{\"name\": \"") + name + "\", \"ph\": \"X\", \"pid\": 1, \"tid\": 1, \"cat\": \"phase\", " +
           "\"ts\": " + std::to_string(ts) + ", \"dur\": " + std::to_string(dur) + "}";
  };
  EXPECT_EQ(json,
            "{\"displayTimeUnit\": \"ms\", \"traceEvents\": [\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"superviseur\"}},\n" +
                span("ACTIVE_B", 7, 2) + ",\n" + span("ACTION_2_SUR_B", 9, 1) + ",\n" + span("RETIRING_A", 10, 1) +
                ",\n" + span("TERMINATED", 11, 4) + ",\n" + span("FIN", 15, 0) + ",\n" + span("APRES", 16, 4) +
                "\n]}\n");
}

TEST(TraceLog, JsonStringsAreValidJsonWhateverTheBytes) {
  struct Case {
    const char* what;
    std::string_view text;
    const char* json;
  };
  const Case cases[] = {
      {"quotes, backslashes, controls", "a\"b\\c\n\x01é", "\"a\\\"b\\\\c\\u000a\\u0001é\""},
      {"a byte that starts nothing", "a\xff" "b", "\"a\\ufffdb\""},
      {"a lone continuation byte", "\x80", "\"\\ufffd\""},
      {"a truncated sequence before more text", "\xe2\x82z", "\"\\ufffdz\""},
      {"a sequence cut by the end", "dossier-\xf0\x9f\x98", "\"dossier-\\ufffd\""},
      {"an overlong form: two subparts", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"a surrogate's bytes: three subparts", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"four-byte text kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.what;
}

}  // namespace
}  // namespace talo
