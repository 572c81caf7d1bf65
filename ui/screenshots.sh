#!/usr/bin/env bash
# Screenshots of the dialog, into $TOVACONV_SCREENSHOTS (default
# build/screenshots):
#   idle.png, converted.png, paused.png   the window rendered offscreen by the
#                                         dialog's tests (QWidget::grab)
#   xvfb-screen.png                       tovaconv-gui on a virtual X display,
#                                         which is then closed and must end
#                                         with exit code 0
# and the README's picture, docs/tovaconv-gui.png: the window after
# converting the bundled sample files (converted.png).
# The build directory is $BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${TOVACONV_SCREENSHOTS:-$build/screenshots}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target ui_tests tovaconv-gui -j6 >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
TOVACONV_SCREENSHOTS=$out QT_QPA_PLATFORM=offscreen "$build/tests/ui/qt/ui_tests" screenshots
xvfb-run -a -s "-screen 0 800x600x24" \
  bash ui/tools/xvfb_session.sh "$build/ui/qt/tovaconv-gui" "$out/xvfb-screen.png"
mkdir -p docs
cp "$out/converted.png" docs/tovaconv-gui.png
ls -l "$out" docs/tovaconv-gui.png
