// A local socket that one user's programs reach by a path: a session listens on it, and a
// client connects to it to send one command and read the answer. POSIX: a Unix stream socket,
// made with mode 0600 in a folder that its owner alone may write (the user's own); a peer of
// another user is refused. Windows: not available, and said so.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/pipe.h"

namespace talo::platform {

class LocalListener {
 public:
  LocalListener() = default;
  LocalListener(LocalListener&& o) noexcept;
  LocalListener& operator=(LocalListener&& o) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  // Removes the socket it made, if it is still the one at its path.
  ~LocalListener();

  // Listens at `path`: "une session écoute déjà sur {path}" where one answers there, a socket
  // left by a session that ended is replaced, and a folder that another user may write or own
  // is refused ("dossier de contrôle ouvert à d'autres : {folder}").
  static Result<LocalListener> listen(const std::string& path);

  // The next peer of this user, each read and write on it given up after `patience`; a peer of
  // another user is closed unanswered. An error once stop() has been called.
  Result<PipeEnd> accept(std::chrono::milliseconds patience);
  // Makes a waiting accept(), and every later one, fail: from any thread.
  void stop();

 private:
  int fd_ = -1;
  std::string path_;
  unsigned long long inode_ = 0;
};

// A connection to the socket at `path`, each read and write given up after `patience`.
Result<PipeEnd> connect_local(const std::string& path, std::chrono::milliseconds patience);

}  // namespace talo::platform
