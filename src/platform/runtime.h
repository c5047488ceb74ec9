// Process-wide runtime facilities: signals, the engine's fault, thread names, arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace talo::platform {

// Prepares the three standard streams at the start of a program. POSIX: a descriptor the process
// was started without is held open on the null device, so that no file, pipe or socket opened
// later takes its number; standard output that was missing stays unusable
// (PipeEnd::standard_output() then refuses to write, "Bad file descriptor"), so that nothing is
// reported as printed that was not. Windows: the C runtime's streams are put in binary mode, so
// that reports written with stdio end their lines with a line feed alone, as on Linux; a
// standard handle the program was started without (a graphical program double-clicked) is
// the null device, so that writing there drops the text and is no failure.
void reserve_standard_streams();

// Makes a write to a closed pipe or socket an error value instead of a death by signal.
void ignore_sigpipe();

// Makes the engines end with the host when a signal ends it. POSIX: SIGTERM, SIGINT and SIGHUP
// first kill every engine and whatever it started (its process group), then end the host as
// the signal would have; a signal the host was started ignoring stays ignored. An engine whose
// host ends otherwise, SIGKILL included, is killed by the kernel (its parent-death signal), but
// not what it started itself. Windows: the engines are in a job that ends them with the host
// however it ends (see Process::spawn); here the host's error mode is set so that a crash shows
// no dialog, neither the host's nor an engine's, which inherits the mode.
void end_engines_with_host();

// Has `last_words` run with the signal's number, on a thread of its own, when a signal that end_engines_with_host handles
// comes to end the process; the engines and then the process end after it, as they would have
// at once. The handler cannot do that itself, since it may only do async-signal-safe things:
// POSIX blocks those signals in the calling thread, and so in every thread it starts from then
// on (engines start with none blocked), and that thread waits for them. To be called before
// any other thread is started. Windows: nothing.
Status run_before_ending_signal(std::function<void(int signal)> last_words);

// Where a signal taken by run_before_ending_signal is ending the process, waits for that end:
// what the signal's ending does (ending the engines) must not be reported by another thread as
// the session's failure, nor the process end with another status. Returns at once otherwise,
// and always on Windows.
void hold_while_ending_by_signal();

// The signals a running session takes from outside, each on a thread of its own (POSIX blocks
// them in the calling thread, and so in every thread it starts from then on: to be called
// before any other thread is started). SIGUSR2 has `on_handover` run where it is given, and is
// ignored otherwise. Where `on_end` is given, the first SIGTERM or SIGINT (unless the host was
// started ignoring it) has it run with the signal's number, and end_process then ends the
// process by that signal, as the signal would have; a second one ends the engines and the
// process at once. Windows: nothing, there are no such signals.
Status take_session_signals(std::function<void()> on_handover, std::function<void(int signal)> on_end);

// Ends the process abnormally at once, writing nothing further and leaving no core file
// (POSIX: abort() after RLIMIT_CORE 0; Windows: fail-fast with code 7, with the system's error
// reporting told to show nothing).
[[noreturn]] void fail_fast();

// Ends the process with exit status `status` once what the C streams hold is written, without
// running exit handlers or the destructors of static objects: threads that are never joined
// (the session thread when the window failed, the preparation of a standby) may still be using
// what those would tear down, the cryptographic library's state among them. A leak check that
// the build carries (LeakSanitizer) still runs first. On POSIX the engines still running are
// ended before. Where take_session_signals took a signal to end the session, the process ends
// by that signal instead.
[[noreturn]] void end_process(int status);

// Names the calling thread as the system shows it (at most 15 bytes on Linux).
void set_current_thread_name(const char* name);

// Puts the calling thread in the real-time class as one link of the chain that carries each
// frame (the supervisor, the engine pipes' writer and reader threads, the engines, the window's
// image relay and loop), so that a
// busy machine does not make it wait for its turn on a core. Only as far as the user is granted:
// on Linux a modest round-robin priority, within RLIMIT_RTPRIO where that grants some (it is 0
// by default) or at all for root, never through a capability of the process alone, and never
// inherited by the threads and processes it starts; on Windows a registration with the
// multimedia class scheduler. Where Linux refuses real time, the thread asks for the normal
// class's shortest slice instead, so that it takes a core from a busy thread as it wakes; its
// share of the CPU is unchanged, and the threads and processes it starts keep the default. A
// refusal changes nothing and is not an error. For threads that never spin and never block long
// but on their input.
void join_frame_chain();

// Takes the calling thread out of the frame chain again, back to the normal class (Linux) or out
// of the multimedia class scheduler (Windows): for a thread whose part is over, so that what it
// does next, such as a process's end with its exit handlers, never holds a core in real time.
void leave_frame_chain();

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace talo::platform
