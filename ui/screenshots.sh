#!/usr/bin/env bash
# Screenshots of the dialog, into $TOVACONV_SCREENSHOTS (default
# build/screenshots):
#   idle.png, converted.png, paused.png   the window rendered offscreen by the
#                                         dialog's tests (QWidget::grab)
#   xvfb-screen.png                       tovaconv-gui on a virtual X display,
#                                         which is then closed and must end
#                                         with exit code 0
#   desktop.png                           tovaconv-gui framed by a window
#                                         manager (openbox), after converting
#                                         ~/ゲーム/TOVA+RUNE/data.pak into
#                                         ~/tovaconv through its file chooser
#   windows.png                           tovaconv-gui.exe the same way under
#                                         wine, when the Windows build is there
# The README's pictures are desktop.png and windows.png, copied to
# docs/tovaconv-gui.png and docs/tovaconv-gui-windows.png.
# The build directories are $BUILD_DIR (default build) and
# $WINDOWS_BUILD_DIR (default build-windows, made by scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
windows=${WINDOWS_BUILD_DIR:-build-windows}
out=${TOVACONV_SCREENSHOTS:-$build/screenshots}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target ui_tests tovaconv-gui make-samples -j6 >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
TOVACONV_SCREENSHOTS=$out QT_QPA_PLATFORM=offscreen "$build/tests/ui/qt/ui_tests" screenshots
xvfb-run -a -s "-screen 0 800x600x24" \
  bash ui/tools/xvfb_session.sh "$build/ui/qt/tovaconv-gui" "$out/xvfb-screen.png"
xvfb-run -a -s "-screen 0 1024x768x24" \
  bash ui/tools/screenshot_session.sh "$build/ui/qt/tovaconv-gui" "$build/samples/make-samples" "$out/desktop.png"
mkdir -p docs
cp "$out/desktop.png" docs/tovaconv-gui.png
gui_exe=$windows/tovaconv/bin/tovaconv-gui.exe
if [ -x "$gui_exe" ]; then
  WINEPREFIX=${WINEPREFIX:-$(cd "$windows" && pwd)/wine-prefix} xvfb-run -a -s "-screen 0 1024x768x24" \
    bash ui/tools/wine_screenshot_session.sh "$gui_exe" "$build/samples/make-samples" "$out/windows.png"
  cp "$out/windows.png" docs/tovaconv-gui-windows.png
else
  echo "no $gui_exe: the Windows picture is not made (scripts/build-windows.sh builds it)"
fi
ls -l "$out" docs/tovaconv-gui*.png
