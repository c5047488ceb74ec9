// The session window: shows the frames that the session sends, scaled by a whole factor inside
// a fixed decoration, turns every left click into one Click for the session and, where the
// session takes it, the key R into one HandoverKey.
#pragma once

#include <memory>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "base/result.h"
#include "base/trace_log.h"
#include "platform/window.h"
#include "talo-session/supervisor/click.h"
#include "talo-session/supervisor/shown_picture.h"

namespace talo {

// The keys that the window passes on to the session; none unless asked.
struct WindowKeys {
  // R, typed in either case, becomes one HandoverKey, and the footer says so while frames flow.
  bool handover_key = false;
};

// What a window is run with, besides its channels.
struct WindowSettings {
  WindowKeys keys;
  platform::WindowOptions options;  // for the platform's window, as they are
  TraceLog* trace = nullptr;
  std::shared_ptr<BufferPool> spares;
};

// Runs the window on the calling thread until the user closes it. `frames` carries one 65536-byte
// RGBA picture per message (other sizes are counted and dropped); when every sender is gone the
// window shows that the stream has ended and stays open. Other keys than those of `keys` are
// ignored; a click or a key after `inputs`' receiver is gone is dropped. Starts the relay thread
// "talo-images" and joins it before returning. Once the window existed, the statistics line goes
// to standard error on every return. `options` go to the platform's window as they are. Where
// real time is granted, the relay and the window's loop run in the frame chain's class (see
// platform::join_frame_chain) until the window closes. Where `trace` is given, the clicks
// ("clic"), the frames taken by a paint ("image_prise") and those found read by the display
// ("image_au_serveur"), both with their sequence numbers, are instants of it, and the window's end an instant "fenetre" with the counts. The
// buffers of the frames that the relay and the window drop go back to `spares` where given.
Status run_window(Receiver<ShownPicture> frames, Sender<WindowInput> inputs, WindowSettings settings = {});

}  // namespace talo
