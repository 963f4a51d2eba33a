# Sourced by the Windows test scripts: check_exe EXE FORMAT OBJDUMP [SUBSYSTEM] passes for a
# PE image of the given format and subsystem (gui, the default, or console) that imports
# only DLLs of Windows itself (no libstdc++, libgcc or winpthread DLL).
system_dlls='kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|oleaut32|msvcrt|ws2_32|mswsock|setupapi|winmm'
check_exe() {
  local exe=$1 format=$2 objdump=$3 subsystem=${4:-gui} headers dlls unexpected number
  headers=$("$objdump" -p "$exe")
  grep -q "file format $format" <<<"$headers" || { echo "$exe: not $format" >&2; return 1; }
  case $subsystem in
    gui) number=2 ;;
    console) number=3 ;;
    *) echo "check_exe: unknown subsystem '$subsystem'" >&2; return 2 ;;
  esac
  grep -Eq "^Subsystem[[:space:]]+0*$number[[:space:]]" <<<"$headers" ||
    { echo "$exe: not a $subsystem-subsystem program" >&2; return 1; }
  dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
  unexpected=$(grep -Ev "^($system_dlls)\.dll$" <<<"$dlls" || true)
  [[ -z $unexpected ]] || { echo "$exe: imports non-system DLLs:" $unexpected >&2; return 1; }
  echo "$exe: $format, $subsystem subsystem, imports" $dlls
}
