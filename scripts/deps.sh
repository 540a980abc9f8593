#!/usr/bin/env bash
# Installs what building and testing TolvaneMD needs, only where it is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  build-essential cmake pkg-config
  libwebkit2gtk-4.1-dev libbrotli-dev brotli nlohmann-json3-dev libicu-dev libgtest-dev googletest
  webkit2gtk-driver xvfb xauth imagemagick libxtst-dev
  fonts-noto-cjk fonts-noto-color-emoji locales
  # independent readers of what the program exports and a browser for exported pages
  chromium poppler-utils libreoffice-writer-nogui python3-docx libxml2-utils unzip
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# One end-to-end file runs under a German locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The page's packages, exactly as locked; skipped while the lock file is unchanged.
stamp="$top/page/node_modules/.tolvane-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$top/page/package-lock.json" "$stamp"; then
  (cd "$top/page" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$top/page/package-lock.json" "$stamp"
fi
