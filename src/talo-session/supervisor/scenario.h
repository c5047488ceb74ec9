// The built-in scenario that drives a session without a window: input 1 on engine A, the
// handover ten ticks into its attack, the first attack submitted once more and both verdicts
// asked for, input 2 on the engine then active, and the end once its verdict is applied and
// the previous engine has gone.
#pragma once

#include "base/result.h"
#include "talo-session/supervisor/supervisor.h"

namespace talo {

class Scenario {
 public:
  // The scenario's step at one tick; ends the session with "scénario trop long, phase {}" 20 s
  // after it started, whatever the stage.
  Result<StepOutcome> step(Supervisor& s);

 private:
  enum class Stage {
    FirstInput,   // input 1 is to be queued
    FirstAttack,  // input 1 is out; the handover starts ten ticks into its attack
    Switching,    // the handover is under way; attack 1's verdict has not been asked for
    Duplicate,    // attack 1 was submitted again and both verdicts asked for
    End,          // input 2 is queued: the session ends once its verdict is applied
  };
  Stage stage_ = Stage::FirstInput;
};

}  // namespace talo
