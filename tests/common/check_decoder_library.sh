#!/usr/bin/env bash
# Checks a built decoder library file as a host would load it:
#   check_library_file.sh LIBRARY EXPECTED_FILE_NAME "EXPORTS..." "NOT_IMPORTED..."
# - its file name is the expected one (it carries the FFmpeg major);
# - it exports exactly the given functions, nothing else;
# - it needs nothing at run time beyond libavcodec, libavutil, libm and libc,
#   and needs libavcodec and libavutil;
# - it imports none of the functions in NOT_IMPORTED (those must be inlined).
set -euo pipefail
library=$1
expected_name=$2
expected_exports=$3
not_imported=${4:-}
status=0

fail() {
  echo "$(basename "$library"): $*"
  status=1
}

[ "$(basename "$library")" = "$expected_name" ] || fail "file name is not $expected_name"

exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' $expected_exports | sort | tr '\n' ' ')
[ "$exports" = "$wanted" ] || fail "exports '$exports', expected '$wanted'"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for entry in $needed; do
  case "$entry" in
    libavcodec.so.* | libavutil.so.* | libm.so.6 | libc.so.6) ;;
    *) fail "needs $entry" ;;
  esac
done
echo "$needed" | grep -q '^libavcodec\.so\.' || fail "does not need libavcodec"
echo "$needed" | grep -q '^libavutil\.so\.' || fail "does not need libavutil"

# Weak references from the C start-up files (__cxa_finalize among them) are glibc's.
imports=$(nm -D --undefined-only "$library" | awk '$1 == "U" {print $2}' | sed 's/@.*//')
for function in $not_imported; do
  echo "$imports" | grep -qx "$function" && fail "imports $function"
done
echo "$imports" | grep -q '^_Z\|^__cxa_\|^__gxx_' && fail "imports C++ runtime symbols"
exit $status
