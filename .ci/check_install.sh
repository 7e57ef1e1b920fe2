#!/usr/bin/env bash
# The two documented install routes, on this tree:
#   1. the `install` preset (README, "Installing only"): builds what `cmake --install` installs and
#      nothing else, installs it into a temporary prefix, and the prefix holds what README lists;
#   2. the pip route (docs/python.md): .ci/check_pip_install.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --preset install >/dev/null
cmake --build --preset install
cmake --install build/install --prefix "$prefix" >/dev/null
for file in lib/liborvek_kernel.a lib/liborvek_ecs.a bin/orvek_verify lib/cmake/orvek/orvekConfig.cmake \
  lib/pkgconfig/orvek.pc share/doc/orvek/LICENSE include/orvek_ecs/orvek_ecs.hpp include/orvek_kernel/version.hpp; do
  [[ -e $prefix/$file ]] || { echo "the install lacks $file" >&2; exit 1; }
done
echo "install preset: everything README lists is installed"

.ci/check_pip_install.sh
