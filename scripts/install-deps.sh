#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent; run as root (or through sudo) on Debian 12.
set -euo pipefail
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
packages=(
	build-essential cmake ninja-build pkg-config git python3
	g++ clang-14 clang libclang-rt-14-dev
	zlib1g-dev libdeflate-dev libcjson-dev libpng-dev libturbojpeg0-dev libwebp-dev
	flex bison libgtest-dev libgmock-dev libbenchmark-dev
	webp pngcheck time python3-pil
	gettext python3-polib jq
	scdoc man-db
)
missing=()
for p in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	$SUDO apt-get update -qq
	$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
