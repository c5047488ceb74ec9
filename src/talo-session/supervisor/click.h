// One left click in the session window, carried from the window to the session.
#pragma once

namespace talo {

struct Click {};

}  // namespace talo
