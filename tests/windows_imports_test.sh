#!/usr/bin/env bash
# The Windows program runs alone on a user's Windows: its import table (the
# DLLs the loader must find, as objdump -p lists them) names only DLLs that
# Windows itself has. Wine finds MinGW's own DLLs (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll) where a user's Windows has none, so
# no run under wine shows that the program was not linked statically.
# Usage: windows_imports_test.sh OBJDUMP NEWTON_EXE
set -u
source "$(dirname "$0")/lib.sh"

objdump=$1
newton=$2

# Windows' own DLLs, in its system folder on every Windows the program is
# for; the names are matched without regard to case, as the loader does.
system_dll() {
  case ${1,,} in
    kernel32.dll | user32.dll | advapi32.dll | ntdll.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) return 0 ;;
    *) return 1 ;;
  esac
}

if ! table=$("$objdump" -p "$newton" 2>&1); then
  fail "imports" "$objdump -p failed: $(head -c 300 <<<"$table")"
else
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table" | tr -d '\r')
  others=
  for dll in $dlls; do
    system_dll "$dll" || others="$others $dll"
  done
  if ! grep -q -i -x 'kernel32.dll' <<<"$dlls"; then
    fail "imports" "no import table read (no KERNEL32.dll among: ${dlls:-none})"
  elif [ -n "$others" ]; then
    fail "imports only system DLLs" "it imports$others, which Windows does not have (linked statically no longer?)"
  else
    pass "imports only system DLLs: $(tr '\n' ' ' <<<"$dlls")"
  fi
fi

summary "windows imports"
