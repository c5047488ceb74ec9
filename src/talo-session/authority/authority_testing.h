// For tests only: an authority that starts from a state of the test's choosing (a holder of
// another generation, a journal the holder has not seen, a stopped holder), and with a
// receive time-out of its choosing. A session always goes through start_authority.
#pragma once

#include "talo-session/authority/authority.h"

namespace talo {

Result<AuthorityHandle> start_authority_from(AuthorityState state, std::chrono::milliseconds receive_timeout);

}  // namespace talo
