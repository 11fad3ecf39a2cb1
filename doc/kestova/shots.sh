#!/usr/bin/env bash
# Makes the manual's pictures of the player (doc/kestova/*.png): the player's
# desktop tests under their own Xvfb server, each state saved as it is shown,
# and the refusal box of a screen too small (160 x 100).
# Needs a build (build/) and Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export KIT_SHOTS="$root/doc/kestova" KIT_REGISTRY="$root/build/shots.reg" KIT_RUNTIME_DIR="$root/build/rt"
"$root/build/tests/player/test_player" --gtest_filter='PlayerDesktop*'
"$root/build/tests/player/test_player" --gtest_filter=PlayerStartScreens.ScreenSizeChoosesTheLayoutOrRefuses
