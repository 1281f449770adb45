// The console pause under WASI (the WebAssembly System Interface, preview 1):
// none; it returns at once, as it does everywhere when the output goes to a
// file.
//
// WASI gives a program no terminal: no way to read a key without Enter or
// without its echo, to discard what was typed before, or to put a terminal
// back when a signal ends the program (WASI has no signals). A wait for a
// line would be the most it could offer, under a prompt other than the
// console's. And there is nothing to hold open: a WASI program runs under a
// runtime (node, wasmtime) started from a shell, whose terminal stays when
// the program ends. So the program ends when its report is written.

#include "platform/console_pause.h"

namespace platform {
namespace detail {

int pause_console() { return 0; }

}  // namespace detail
}  // namespace platform
