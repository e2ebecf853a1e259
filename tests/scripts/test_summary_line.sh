#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/test with stand-ins for cmake, ctest, dpkg-query, npm and the Windows part: whatever
# fails, configure, build or tests (of the test preset, the asan preset's unit tests or the
# Windows part), the last line says what happened and the exit status is non-zero; a
# green run ends with "N passed, 0 failed, N skipped" and status 0, a skipped test counted apart
# from the passed ones (ctest itself counts it as passed) and a disabled one in no count.
# Usage: test_summary_line.sh <repository root>
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/repo/build/test" "$work/bin"
cp "$repo/scripts/test" "$repo/scripts/deps.sh" "$work/repo/scripts/"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat >"$work/bin/npm" <<'STUB'
#!/bin/sh
exit 0
STUB
# The asan preset's configure and build ("--preset asan", "--build --preset asan ...").
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
case " $* " in
*" asan "*)
    [ "$ASAN_FAIL_AT" = build ] && { echo "FAILED: stand-in-asan.o"; exit 1; }
    exit 0 ;;
esac
case "$1" in
--preset) [ "$FAIL_AT" = configure ] && { echo "CMake Error: stand-in" >&2; exit 1; } ;;
--build) [ "$FAIL_AT" = build ] && { echo "FAILED: stand-in.o"; exit 1; } ;;
esac
exit 0
STUB
# The closing lines as ctest prints them.
cat >"$work/bin/ctest" <<'STUB'
#!/bin/sh
case " $* " in
*" asan "*)
    if [ "$ASAN_FAIL_AT" = tests ]; then
        echo "50% tests passed, 1 tests failed out of 2"
        exit 8
    fi
    echo "100% tests passed, 0 tests failed out of 2"
    exit 0 ;;
esac
case "$FAIL_AT" in
tests)
    echo "67% tests passed, 1 tests failed out of 3"
    exit 8 ;;
skips)
    printf '75%% tests passed, 1 tests failed out of 4\n\nTotal Test time (real) =   9.12 sec\n\n'
    printf 'The following tests did not run:\n'
    printf '\t  2 - e2e_test_program_no_network (Skipped)\n'
    printf '\t  3 - e2e_test_program_confinement (Skipped)\n'
    printf '\t  5 - unit.some_case (Disabled)\n\n'
    printf 'The following tests FAILED:\n\t  4 - e2e_test_program_startup (Failed)\n'
    echo "Errors while running CTest"
    exit 8 ;;
skips_only)
    printf '100%% tests passed, 0 tests failed out of 3\n\nTotal Test time (real) =   1.00 sec\n\n'
    printf 'The following tests did not run:\n\t  1 - e2e_test_program_no_network (Skipped)\n' ;;
*)
    echo "100% tests passed, 0 tests failed out of 3" ;;
esac
STUB
chmod +x "$work/bin/"*

failures=0
check() { # FAIL_AT, expected status (0 or non-zero), expected last line
    local output status=0
    output=$(FAIL_AT=$1 PATH="$work/bin:$PATH" bash "$work/repo/scripts/test" 2>&1) || status=$?
    local last=${output##*$'\n'}
    if [ "$last" != "$3" ] || { [ "$2" = 0 ] && [ "$status" -ne 0 ]; } ||
        { [ "$2" != 0 ] && [ "$status" -eq 0 ]; }; then
        printf 'FAIL %s: status %s, last line %q (expected %q)\n' "${1:-none}" "$status" "$last" "$3"
        failures=$((failures + 1))
    else
        printf 'ok   %s: status %s, %s\n' "${1:-none}" "$status" "$last"
    fi
}

check configure 1 "configure failed: no tests run"
check build 1 "build failed: no tests run"
# The asan preset's 2 unit tests (stand-in) join every sum once the test build is built.
check tests 1 "4 passed, 1 failed, 0 skipped"
check skips 1 "3 passed, 1 failed, 2 skipped"
check skips_only 0 "4 passed, 0 failed, 1 skipped"
check "" 0 "5 passed, 0 failed, 0 skipped"
ASAN_FAIL_AT=tests check "" 1 "4 passed, 1 failed, 0 skipped"
ASAN_FAIL_AT=build check "" 1 "3 passed, 1 failed, 0 skipped"

# With the Windows part (scripts/windows/test, here a stand-in): its ctest counts join the sum;
# a Windows build that fails counts as one failed test.
mkdir -p "$work/repo/scripts/windows"
cat >"$work/repo/scripts/windows/test" <<'STUB'
#!/bin/sh
case "$WINDOWS_FAIL_AT" in
build) echo "FAILED: stand-in.obj"; exit 1 ;;
tests) echo "50% tests passed, 1 tests failed out of 2"; exit 8 ;;
esac
echo "100% tests passed, 0 tests failed out of 2"
STUB
chmod +x "$work/repo/scripts/windows/test"
check "" 0 "7 passed, 0 failed, 0 skipped"
WINDOWS_FAIL_AT=tests check "" 1 "6 passed, 1 failed, 0 skipped"
WINDOWS_FAIL_AT=build check "" 1 "5 passed, 1 failed, 0 skipped"
WINDOWS_FAIL_AT=build check tests 1 "4 passed, 2 failed, 0 skipped"
WINDOWS_FAIL_AT=build ASAN_FAIL_AT=build check "" 1 "3 passed, 2 failed, 0 skipped"
exit "$failures"
