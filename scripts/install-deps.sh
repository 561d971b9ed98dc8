#!/usr/bin/env bash
# Installs what harvester needs to build, test and run on a fresh Debian 12 machine.
# Idempotent: packages already present are left alone, and apt-get update runs only
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  nlohmann-json3-dev
  libjpeg62-turbo-dev libpng-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev
  # the archive of runs (--archive): SQLite's C API
  libsqlite3-dev
  libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium-headless-shell
  # ChromeDriver, with the full chromium it drives: the WebDriver end-to-end test
  chromium-driver
  fonts-nanum
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
