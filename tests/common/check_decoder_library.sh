#!/bin/sh
# Checks a built decoder library file as a host loads it:
#
#   check_decoder_library.sh LIBRARY EXPECTED_FILE_NAME "EXPORTS" "REQUIRED_NEEDED" \
#       "ALLOWED_NEEDED" ["NOT_IMPORTED"]
#
# - its file name is the expected one (it carries the FFmpeg major);
# - it exports exactly the given functions, nothing else;
# - its NEEDED entries include every required one (the FFmpeg sonames, whose majors must be those
#   of the file name) and nothing beyond the allowed ones;
# - it imports no C++ runtime symbol, and none of the functions in NOT_IMPORTED (those must be
#   inlined).
set -eu
library=$1
expected_name=$2
expected_exports=$3
required_needed=$4
allowed_needed=$5
not_imported=${6:-}
status=0
name=$(basename "$library")

fail() {
  echo "$name: $*"
  status=1
}

[ "$name" = "$expected_name" ] || fail "file name is not $expected_name"

exports=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' $expected_exports | sort | tr '\n' ' ')
[ "$exports" = "$wanted" ] || fail "exports '$exports', expected '$wanted'"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for entry in $needed; do
  case " $allowed_needed " in
    *" $entry "*) ;;
    *) fail "needs $entry, which is not allowed" ;;
  esac
done
for entry in $required_needed; do
  case " $needed " in
    *" $entry "*) ;;
    *) fail "does not need $entry" ;;
  esac
done

# Weak references from the C start-up files (__cxa_finalize among them) are glibc's.
imports=$(nm -D --undefined-only "$library" | awk '$1 == "U" {print $2}' | sed 's/@.*//')
for function in $not_imported; do
  if echo "$imports" | grep -qx "$function"; then fail "imports $function"; fi
done
if echo "$imports" | grep -q '^_Z\|^__cxa_\|^__gxx_'; then fail "imports C++ runtime symbols"; fi

[ "$status" = 0 ] && echo "$name: file name, exports, NEEDED entries and imports as expected"
exit "$status"
