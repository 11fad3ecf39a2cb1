#!/usr/bin/env bash
# Makes the manual's pictures of the player (doc/kestova/*.png): the player's
# desktop tests under their own Xvfb server, each state saved as it is shown.
# Needs a build (build/) and Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
KIT_SHOTS="$root/doc/kestova" KIT_REGISTRY="$root/build/shots.reg" KIT_RUNTIME_DIR="$root/build/rt" \
  "$root/build/tests/player/test_player_desktop"
