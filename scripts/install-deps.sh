#!/usr/bin/env bash
# Installs everything Corvane needs to build, run and test on Debian 12.
# Usage: scripts/install-deps.sh            (build + run + test dependencies)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

build_pkgs=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libsecret-1-dev libglib2.0-dev
  libx11-dev libx11-xcb-dev libxrandr-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libxcb-composite0-dev libxcb-damage0-dev libxcb-xtest0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-shape0-dev
  libxcb-keysyms1-dev libxcb-image0-dev libxcb-util-dev libxcb-res0-dev libxcb-xinput-dev libxkbcommon-dev libxkbcommon-x11-dev
  libpng-dev libspng-dev libdeflate-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libgif-dev
  libheif-dev libraw-dev libstb-dev libgdk-pixbuf-2.0-dev libexif-dev libpango1.0-dev libcairo2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libpulse-dev libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev libzip-dev libzbar-dev libzxing-dev
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  fonts-noto-core fonts-noto-mono fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
)
test_pkgs=(
  xserver-xorg-core xserver-xorg-video-dummy xvfb x11-xserver-utils x11-utils
  openbox dbus dbus-x11 at-spi2-core gnome-keyring libsecret-tools pulseaudio pulseaudio-utils
  xdotool xclip xterm trayer time imagemagick libimage-exiftool-perl libheif-examples webp
  webkit2gtk-driver gstreamer1.0-pulseaudio gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg sox espeak-ng nginx-light openssl minisign curl python3 qrencode
  chromium procps psmisc picom qpdf poppler-utils img2pdf
  lighttpd lighttpd-mod-webdav apache2-utils python3-botocore rclone
)

stamp=/var/lib/corvane-deps.stamp
want="$(printf '%s\n' "${build_pkgs[@]}" "${test_pkgs[@]}" | sha256sum | cut -c1-16)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${build_pkgs[@]}" "${test_pkgs[@]}"
  # The machine image may carry its own Node.js; use Debian's only where none is there.
  command -v npm >/dev/null || $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
  echo "$want" | $SUDO tee "$stamp" >/dev/null || true
fi

# Web interface packages from the committed lockfile.
if [ -f "$here/ui/package-lock.json" ]; then
  (cd "$here/ui" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; })
fi

# The ONNX Runtime library the program ships, and the PP-OCR test models, from the committed lockfile.
# --ignore-scripts: the package's own install script would download more; only its shipped files are used.
if [ -f "$here/deps/onnxruntime/package-lock.json" ]; then
  (cd "$here/deps/onnxruntime" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --ignore-scripts --no-audit --no-fund --loglevel=error; })
fi
