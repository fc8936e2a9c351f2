#!/usr/bin/env bash
# Makes docs/kuvo-play.png again: kuvo-play's window under a virtual X
# server, 4 s of board time after start-up (the automatic calibration done,
# the track screen drawn), with no sound device. make docs-picture runs it
# after building the board image and kuvo-play.
set -euo pipefail
cd "$(dirname "$0")/.."
play=${1:-build/release/vboard/apps/kuvo-play}
command -v xvfb-run > /dev/null || { echo "xvfb-run is missing: apt-get install xvfb xauth" >&2; exit 2; }
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x800x24" "$play" --screenshot-after 4 docs/kuvo-play.png
