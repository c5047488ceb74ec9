// The authority's answers to a sequence of attack ids, from a starting state chosen by the
// input (fresh, a holder of another generation, a journal the holder has not seen, stopped),
// against a model of its rules: recorded ids are answered from the journal, the test arena
// validates six attacks (hp 90 down to 40) and refuses the rest, the first internal error
// stops it, and once stopped every new id is unavailable for good.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "talo-session/authority/authority_state.h"

namespace talo::fuzz {

namespace {

constexpr std::uint8_t kValidated = static_cast<std::uint8_t>(ReplyStatus::Validated);
constexpr std::uint8_t kRefused = static_cast<std::uint8_t>(ReplyStatus::Refused);
constexpr std::uint8_t kUnavailable = static_cast<std::uint8_t>(ReplyStatus::Unavailable);

enum class Start : std::uint8_t { Fresh, OtherGeneration, UnseenJournal, Stopped, SeenJournal };
constexpr std::uint8_t kStarts = 5;

// What the model expects of the authority.
struct Model {
  std::vector<JournalEntry> journal;
  bool stopped = false;
  bool stops_on_new_id = false;  // the holder's next write fails
  int validated = 0;             // attacks the test arena has accepted

  const JournalEntry* recorded(std::uint64_t id) const {
    auto it = std::find_if(journal.begin(), journal.end(), [id](const JournalEntry& e) { return e.id == id; });
    return it == journal.end() ? nullptr : &*it;
  }

  AuthorityReply answer(std::uint64_t id) {
    if (const JournalEntry* e = recorded(id)) return {id, kValidated, e->hp};
    if (stopped || stops_on_new_id) {
      stopped = true;
      return {id, kUnavailable, 0};
    }
    // Twelve action points, two per attack: six attacks of 10 on 100 hp, then refusals.
    if (validated == 6) return {id, kRefused, 0};
    ++validated;
    const std::int32_t hp = 100 - 10 * validated;
    journal.push_back({id, hp});
    return {id, kValidated, hp};
  }
};

// An id is one byte below 0x80 (small ids, so that repeats are frequent), or the eight bytes
// that follow a byte of 0x80 and above.
std::uint64_t next_id(FuzzInput& input) {
  const std::uint8_t lead = input.byte();
  if (lead < 0x80) return lead;
  return input.u64();
}

void run(std::span<const std::uint8_t> data) {
  FuzzInput input(data);
  const auto start = static_cast<Start>(input.byte() % kStarts);
  auto holder = build_test_arena(start == Start::OtherGeneration ? 2u + input.byte() : 1u);
  check(holder.has_value(), "the test arena builds");

  Model model;
  const std::size_t recorded = input.byte() % 8;
  if (start == Start::UnseenJournal || start == Start::Stopped || start == Start::SeenJournal) {
    for (std::size_t i = 0; i < recorded; ++i) {
      const std::uint64_t id = next_id(input);
      const auto hp = static_cast<std::int32_t>(input.u64());
      if (!model.recorded(id)) model.journal.push_back({id, hp});
    }
  }
  AuthorityState state{model.journal, 1, std::move(*holder)};
  switch (start) {
    case Start::OtherGeneration: model.stops_on_new_id = true; break;
    case Start::UnseenJournal: model.stops_on_new_id = !model.journal.empty(); break;
    case Start::Stopped:
      state.holder = Stopped{};
      model.stopped = true;
      break;
    case Start::SeenJournal: std::get<RulesHolder>(state.holder).applied = model.journal.size(); break;
    case Start::Fresh: break;
  }

  for (std::size_t request = 0; !input.empty(); ++request) {
    const std::uint64_t id = next_id(input);
    const AuthorityReply found = answer_request(state, id);
    const AuthorityReply expected = model.answer(id);
    if (found != expected) {
      fail(format_text("request {} (id {}): reply (id {}, status {}, hp {}) instead of (id {}, status {}, hp {})",
                       request, id, found.id, found.status, found.hp, expected.id, expected.status, expected.hp));
    }
    if (std::holds_alternative<Stopped>(state.holder) != model.stopped) {
      fail(format_text("request {} (id {}): stopped is {}", request, id, model.stopped ? "false" : "true"));
    }
    if (state.journal != model.journal) {
      fail(format_text("request {} (id {}): journal differs from the model", request, id));
    }
  }
  for (std::size_t i = 0; i < state.journal.size(); ++i) {
    for (std::size_t j = i + 1; j < state.journal.size(); ++j) {
      check(state.journal[i].id != state.journal[j].id, "journal ids are unique");
    }
  }
}

const TargetRegistration registration("authority", run);

}  // namespace

}  // namespace talo::fuzz
