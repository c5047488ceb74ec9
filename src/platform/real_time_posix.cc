/*
 * Caps the wanted priority by the soft limit, and asks who the user is only when that limit is 0.
 */
#include "platform/real_time_posix.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace talo::platform {

int granted_real_time_priority(int wanted) {
  if (wanted <= 0) return 0;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) limit.rlim_cur = 0;
  // Compared as rlim_t, since RLIM_INFINITY does not fit an int: 10 wanted stays 10, while a limit
  // of 5 gives 5.
  if (limit.rlim_cur > 0) return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur));
  return ::getuid() == 0 ? wanted : 0;
}

}  // namespace talo::platform
