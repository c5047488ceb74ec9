// The built-in scenario that drives a session without a window, for N handovers: input k on the
// active engine and handover k ten ticks into its attack, the attack submitted once more on the
// new engine's behalf and both verdicts asked for, then input k+1, as far as the authority's six
// attacks go (beyond them the handovers follow one another without inputs); after handover N,
// input N+1 if there is one, and the end once the last verdict is applied and every engine but
// the active one has gone. With N = 1: input 1 on engine A, the handover, input 2.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

class Scenario {
 public:
  explicit Scenario(std::uint32_t handovers = 1) : handovers_(handovers) {}

  // The scenario's step at one tick; ends the session with "scénario trop long, phase {}"
  // 20 s per handover after it started, whatever the stage.
  Result<StepOutcome> step(Supervisor& s);

 private:
  enum class Stage {
    Input,      // input k is to be queued, or, past the inputs, handover k asked for
    Attack,     // input k is out; handover k starts ten ticks into its attack
    Switching,  // handover k is under way; attack k's verdict has not been asked for
    Duplicate,  // attack k was submitted again and both verdicts asked for
    End,        // every handover is done: the session ends once the last verdict is applied
  };
  // Queues input k, or asks for handover k once the inputs are all used.
  Result<Stage> begin_handover(Supervisor& s);

  std::uint32_t handovers_;
  std::uint32_t handover_ = 1;  // k
  Stage stage_ = Stage::Input;
};

}  // namespace talo
