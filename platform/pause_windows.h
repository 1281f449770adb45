// The key reading of the Windows console pause (pause_windows.cpp), for its
// tests.

#ifndef PLATFORM_PAUSE_WINDOWS_H_
#define PLATFORM_PAUSE_WINDOWS_H_

#include <windows.h>

namespace platform {
namespace detail {

// True when the console key event `key` ends the pause: a key press (not a
// release) of any key but a modifier alone (Shift, Ctrl, Alt, Caps Lock,
// Num Lock, Scroll Lock, the Windows keys). A letter ends it whatever its
// code in the console's code page; an arrow or function key ends it with
// one press.
bool key_ends_pause(const KEY_EVENT_RECORD& key);

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_PAUSE_WINDOWS_H_
