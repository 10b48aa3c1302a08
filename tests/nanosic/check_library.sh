#!/bin/sh
# Checks a built decoder library as a host sees it: its file name, that it exports exactly the
# given functions, and that it needs no shared library beyond the allowed ones.
#
#   check_library.sh LIBRARY EXPECTED_FILE_NAME "EXPORTS" "REQUIRED NEEDED" "ALLOWED NEEDED"
set -eu
library=$1
expected_name=$2
expected_exports=$3
required_needed=$4
allowed_needed=$5
status=0

name=$(basename "$library")
if [ "$name" != "$expected_name" ]; then
  echo "file name is $name, expected $expected_name"
  status=1
fi

exports=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' $expected_exports | sort | tr '\n' ' ')
if [ "$exports" != "$wanted" ]; then
  echo "exports: $exports"
  echo "expected: $wanted"
  status=1
fi

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for entry in $needed; do
  case " $allowed_needed " in
    *" $entry "*) ;;
    *) echo "needs $entry, which is not allowed"; status=1 ;;
  esac
done
for entry in $required_needed; do
  case " $(echo $needed) " in
    *" $entry "*) ;;
    *) echo "does not need $entry"; status=1 ;;
  esac
done

[ "$status" = 0 ] && echo "$name: exports and NEEDED entries as expected"
exit "$status"
