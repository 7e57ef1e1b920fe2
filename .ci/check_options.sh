#!/usr/bin/env bash
# Build options and the platform check.
#
#   .ci/check_options.sh            all three steps
#   .ci/check_options.sh --quick    steps 1 and 2 only (configure runs, a few seconds)
#
# 1. Every combination of ORVEK_BUILD_TESTS, ORVEK_BUILD_VERIFY, ORVEK_BUILD_EXAMPLES and
#    ORVEK_INSTALL (16 configure runs) configures and generates, each with ORVEK_BUILD_MPI on or
#    off by the parity of the others (so every value of every option meets both; on only where
#    MPI is installed). CMAKE_LINK_LIBRARIES_ONLY_TARGETS
#    is on, so a link to a target that a switched-off option leaves out fails here, not only
#    when that combination is built.
# 2. The configure check refuses a non-x86-64 target, GCC 11 and Clang 13, each with the
#    message that names what is supported. Toolchain files fake the target and the compiler
#    versions (neither old compiler is installed); the real compiler is never run for them.
# 3. The tests without orvek_verify and without the install rules (TESTS=ON VERIFY=OFF
#    EXAMPLES=OFF INSTALL=OFF): built (no optimisation) and run, the combination no preset
#    covers. About a minute on 2 cores.
# Everything goes into a temporary directory that is removed at the end. Fails (exit status 1)
# at the first step that does not pass.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[[ ${1:-} == --quick ]] && quick=1
jobs=${ORVEK_JOBS:-2}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$SECONDS

echo "== 1. the 16 combinations of the build options configure"
failures=0
have_mpi=0
command -v mpicxx >/dev/null && have_mpi=1
for tests in ON OFF; do
  for verify in ON OFF; do
    for examples in ON OFF; do
      for install in ON OFF; do
        ons=$(printf '%s\n' "$tests" "$verify" "$examples" "$install" | grep -c ON || true)
        mpi=OFF
        [[ $have_mpi -eq 1 && $((ons % 2)) -eq 0 ]] && mpi=ON
        name="TESTS=$tests VERIFY=$verify EXAMPLES=$examples INSTALL=$install MPI=$mpi"
        dir=$scratch/options-$tests-$verify-$examples-$install
        if cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_LINK_LIBRARIES_ONLY_TARGETS=ON \
          -DORVEK_BUILD_TESTS="$tests" -DORVEK_BUILD_VERIFY="$verify" -DORVEK_BUILD_EXAMPLES="$examples" \
          -DORVEK_INSTALL="$install" -DORVEK_BUILD_MPI="$mpi" >"$dir.log" 2>&1; then
          echo "configured: $name"
        else
          echo "FAIL: $name does not configure:" >&2
          grep -A12 'CMake Error' "$dir.log" >&2 || tail -20 "$dir.log" >&2
          failures=$((failures + 1))
        fi
      done
    done
  done
done
if [[ $failures -ne 0 ]]; then
  echo "check_options: $failures of 16 combinations do not configure" >&2
  exit 1
fi

echo "== 2. the configure check refuses what is not supported"
# refused <name> <toolchain lines...>: configuring with that toolchain must fail with the message.
refused() {
  local name=$1 dir=$scratch/refused-$1
  shift
  mkdir -p "$dir"
  printf '%s\n' "$@" >"$dir/toolchain.cmake"
  if cmake -S "$root" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" \
    -DORVEK_BUILD_TESTS=OFF >"$dir.log" 2>&1; then
    echo "FAIL: $name: the configuration was accepted" >&2
    exit 1
  fi
  # CMake wraps the message; join its lines before looking for the sentence.
  if ! tr -s ' \n' ' ' <"$dir.log" | grep -q 'orvek supports Linux on x86-64 (64-bit), compiled with GCC 12 or later or Clang 14 or later'; then
    echo "FAIL: $name: refused without the message that names what is supported:" >&2
    cat "$dir.log" >&2
    exit 1
  fi
  echo "refused: $name ($(tr -s ' \n' ' ' <"$dir.log" | sed -n 's/.*or later; \(this .*\)\. Call Stack.*/\1/p'))"
}
refused aarch64 'set(CMAKE_SYSTEM_NAME Linux)' 'set(CMAKE_SYSTEM_PROCESSOR aarch64)' 'set(CMAKE_CXX_COMPILER g++)'
forced=('set(CMAKE_CXX_COMPILER_ID_RUN TRUE)' 'set(CMAKE_CXX_COMPILER_FORCED TRUE)' 'set(CMAKE_SIZEOF_VOID_P 8)')
refused gcc-11 'set(CMAKE_CXX_COMPILER g++)' 'set(CMAKE_CXX_COMPILER_ID GNU)' \
  'set(CMAKE_CXX_COMPILER_VERSION 11.4.0)' "${forced[@]}"
refused clang-13 'set(CMAKE_CXX_COMPILER clang++)' 'set(CMAKE_CXX_COMPILER_ID Clang)' \
  'set(CMAKE_CXX_COMPILER_VERSION 13.0.1)' "${forced[@]}"

if [[ $quick -eq 1 ]]; then
  echo "== $((SECONDS - start)) s (step 3 skipped)"
  exit 0
fi

echo "== 3. tests without orvek_verify and without the install rules: build and run"
dir=$scratch/tests-only
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=g++ \
  -DORVEK_BUILD_TESTS=ON -DORVEK_BUILD_VERIFY=OFF -DORVEK_BUILD_EXAMPLES=OFF -DORVEK_INSTALL=OFF >"$dir.log" 2>&1 ||
  { cat "$dir.log" >&2; exit 1; }
cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 || { tail -60 "$dir.log" >&2; exit 1; }
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"

echo "== $((SECONDS - start)) s"
echo "check_options: all checks passed"
