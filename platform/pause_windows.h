// The part of the Windows console pause (pause_windows.cpp) that its tests
// call: which key ends it.

#ifndef PLATFORM_PAUSE_WINDOWS_H_
#define PLATFORM_PAUSE_WINDOWS_H_

#include <windows.h>

namespace platform {
namespace detail {

// True when the console key event `key` ends the pause, by what the key
// does: a press that makes a character (a letter whatever its code in the
// console's code page, Enter, Tab, Esc, Backspace, Ctrl-C), or a press of a
// key that acts (the arrows, Home, End, Page Up, Page Down, Insert, Delete,
// Pause, Apps, F1 to F24, Ctrl-Break); also the release of Alt that brings
// a character composed on the number pad. Every other event leaves the
// pause waiting: modifiers alone (Shift, Ctrl, Alt, AltGr however it
// arrives, Caps Lock), releases, and any key that makes nothing.
bool key_ends_pause(const KEY_EVENT_RECORD& key);

}  // namespace detail
}  // namespace platform

#endif  // PLATFORM_PAUSE_WINDOWS_H_
