#!/bin/sh
# Reads the built module file itself, the way a host's loader sees it, and
# checks that it exports QueryModule alone, depends on nothing but the
# system, and runs nothing of ours when it is loaded.
#
#   check_module_file.sh pe  Quillmere.svp  OBJDUMP
#       PE32 i386 DLL; one export, QueryModule, undecorated; imports only
#       from Windows system DLLs; no TLS directory (so no TLS callbacks);
#       the entry point only returns TRUE.
#   check_module_file.sh elf libquillmere.so  NM  READELF
#       one dynamic export, QueryModule; needs only the C library; the
#       init and fini arrays hold the C runtime's own entry and nothing else.
set -u

failures=0
pass() { echo "pass  $1"; }
fail() {
  echo "FAIL  $1"
  failures=$((failures + 1))
}

check_pe() {
  file=$1
  objdump=$2
  headers=$($objdump -p "$file") || {
    fail "objdump cannot read $file"
    return
  }

  if printf '%s\n' "$headers" | grep -q 'file format pei-i386'; then
    pass "PE32 for i386"
  else
    fail "not PE32 for i386: $(printf '%s\n' "$headers" | grep 'file format')"
  fi
  if printf '%s\n' "$headers" | grep -Eq '^[[:space:]]+DLL$'; then
    pass "marked as a DLL"
  else
    fail "the DLL characteristic is not set"
  fi

  # The name pointer table lists every exported name, one "[ n] name" line.
  exports=$(printf '%s\n' "$headers" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
  if [ "$exports" = "QueryModule" ]; then
    pass "exports QueryModule alone, undecorated"
  else
    fail "exports: $(printf '%s' "$exports" | tr '\n' ' ')(expected QueryModule alone)"
  fi

  imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
  bad=""
  for dll in $imports; do
    case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
    *) bad="$bad $dll" ;;
    esac
  done
  if [ -z "$bad" ]; then
    pass "imports only system DLLs: $(printf '%s' "$imports" | tr '\n' ' ')"
  else
    fail "imports from non-system DLLs:$bad"
  fi

  # Data directory entry 9 is the TLS directory; the loader runs its
  # callbacks at load, so it must be empty.
  tls=$(printf '%s\n' "$headers" | grep -E '^Entry 9 ')
  if printf '%s\n' "$tls" | grep -Eq '^Entry 9 0+ 0+ '; then
    pass "no TLS directory, so no TLS callbacks"
  else
    fail "has a TLS directory: $tls"
  fi

  # The entry point must be ours and only say yes: mov $1, %eax; ret $12.
  entry=$(printf '%s\n' "$headers" | awk '$1 == "AddressOfEntryPoint" { print $2 }')
  base=$(printf '%s\n' "$headers" | awk '$1 == "ImageBase" { print $2 }')
  if [ -z "$entry" ] || [ -z "$base" ]; then
    fail "no entry point in the headers"
    return
  fi
  start=$(printf '0x%x' $((0x$base + 0x$entry)))
  stop=$(printf '0x%x' $((0x$base + 0x$entry + 8)))
  code=$($objdump -d --no-show-raw-insn --start-address="$start" --stop-address="$stop" "$file" |
    sed -n 's/^[[:space:]]*[0-9a-f]*:[[:space:]]*//p')
  first=$(printf '%s\n' "$code" | sed -n 1p | tr -s ' ')
  second=$(printf '%s\n' "$code" | sed -n 2p | tr -s ' ')
  if [ "$first" = 'mov $0x1,%eax' ] && [ "$second" = 'ret $0xc' ]; then
    pass "the entry point at $start only returns TRUE"
  else
    fail "the entry point at $start runs: $(printf '%s' "$code" | tr '\n' ';')"
  fi
}

check_elf() {
  file=$1
  nm=$2
  readelf=$3
  exports=$($nm -D --defined-only "$file" | awk '{ print $NF }')
  if [ "$exports" = "QueryModule" ]; then
    pass "exports QueryModule alone"
  else
    fail "dynamic exports: $(printf '%s' "$exports" | tr '\n' ' ')(expected QueryModule alone)"
  fi

  dynamic=$($readelf -d "$file")
  needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  bad=""
  for lib in $needed; do
    case $lib in
    libc.so.* | libm.so.* | ld-linux*.so.*) ;;
    *) bad="$bad $lib" ;;
    esac
  done
  if [ -z "$bad" ]; then
    pass "needs only the C library: $(printf '%s' "$needed" | tr '\n' ' ')"
  else
    fail "needs:$bad"
  fi

  # Every init or fini array slot is a relative relocation whose addend is
  # the function's address; name it through the symbol table. The C
  # runtime's start files put frame_dummy and __do_global_dtors_aux there;
  # anything else would be code of ours running at load or unload.
  symbols=$($nm "$file" 2>/dev/null)
  relocations=$($readelf -rW "$file")
  for kind in INIT_ARRAY FINI_ARRAY; do
    address=$(printf '%s\n' "$dynamic" | awk -v tag="($kind)" '$2 == tag { print $3 }')
    size=$(printf '%s\n' "$dynamic" | awk -v tag="(${kind}SZ)" '$2 == tag { print $3 }')
    if [ -z "$address" ]; then
      pass "no $kind"
      continue
    fi
    names=""
    slot=0
    while [ "$slot" -lt "$size" ]; do
      at=$(printf '%x' $((address + slot)))
      addend=$(printf '%s\n' "$relocations" |
        awk -v at="$at" '{ a = $1; sub(/^0+/, "", a) } a == at { print $NF }')
      name=$(printf '%s\n' "$symbols" |
        awk -v want="$addend" '{ a = $1; sub(/^0+/, "", a) } a == want && ($2 == "t" || $2 == "T") { print $3; exit }')
      names="$names ${name:-?$addend}"
      slot=$((slot + 8))
    done
    unexpected=""
    for name in $names; do
      case $name in
      frame_dummy | __do_global_dtors_aux) ;;
      *) unexpected="$unexpected $name" ;;
      esac
    done
    if [ -z "$unexpected" ]; then
      pass "$kind holds only the C runtime's entries:$names"
    else
      fail "$kind runs code at load or unload:$unexpected"
    fi
  done
}

case ${1:-} in
pe) check_pe "$2" "$3" ;;
elf) check_elf "$2" "$3" "$4" ;;
*)
  echo "usage: check_module_file.sh pe FILE OBJDUMP | elf FILE NM READELF" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "check_module_file: $failures failed"
  exit 1
fi
