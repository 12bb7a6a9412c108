# Shared by scripts/run and scripts/test: install missing packages, build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

rz_install_packages() {
  local missing=()
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    case "$pkg" in \#*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$ROOT/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# rz_build <build-dir> [cmake options...]
rz_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "${RZ_JOBS:-$(nproc)}"
}

# An X display counts only when its server answers: a DISPLAY left over from
# another session would make Qt abort at start.
rz_x_display_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  command -v xset >/dev/null || return 1
  timeout 2 xset q >/dev/null 2>&1
}

rz_wayland_display_answers() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
  local socket="$WAYLAND_DISPLAY"
  case "$socket" in /*) ;; *) socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket" ;; esac
  [ -S "$socket" ]
}

# Sets QT_QPA_PLATFORM=offscreen (and says so) unless a display answers or the
# platform was chosen already.
rz_choose_display() {
  if [ -n "${QT_QPA_PLATFORM:-}" ] || rz_x_display_answers || rz_wayland_display_answers; then
    return 0
  fi
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "The display ${DISPLAY:-$WAYLAND_DISPLAY} does not answer: using the offscreen platform (QT_QPA_PLATFORM=offscreen); no window is shown, Ctrl-C ends the program."
  else
    echo "No display found: using the offscreen platform (QT_QPA_PLATFORM=offscreen); no window is shown, Ctrl-C ends the program."
  fi
  export QT_QPA_PLATFORM=offscreen
}
