#!/usr/bin/env bash
# Builds and installs tessel into ./install, then runs the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
cmake --build build/release
cmake --install build/release --prefix "$top/install" >/dev/null
export PATH="$top/install/bin:$PATH"
# Helper programs that build binary example inputs.
cmake -S . -B build/demo-tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=ON >/dev/null
tools=$(ninja -C build/demo-tools -t targets all | sed -n 's/^\(tessel-[A-Za-z0-9_-]*\): phony$/\1/p' | sort -u)
cmake --build build/demo-tools --target $tools >/dev/null
export PATH="$PATH:$top/build/demo-tools/bin"
export EXAMPLES="$top/examples"
work="$top/out/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
for step in "$top"/examples/demo.d/*.sh; do
	echo "== $(basename "$step")"
	bash "$step"
done
echo "== demo finished; outputs are in out/demo"
