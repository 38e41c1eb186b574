#!/usr/bin/env bash
# Shows what the project does: describes the module, prints its about text
# and parameters, makes the built-in test card, renders it in the three
# modes at both depths and, when the deform command is built, warps it;
# then renders a small frame sequence and, with ffmpeg, a short clip.
# Usage: tools/demo.sh BUILD_DIR      (called by `make demo`)
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
bin="$1/bin"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/demo-output"
quellor="$bin/quellor"
sample="$bin/quellor-sample"
deform="$bin/deform"

for program in "$quellor" "$sample"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done
mkdir -p "$out"

heading() { printf '\n== %s ==\n' "$1"; }

heading "quellor describe $bin/libquellor.so"
"$quellor" describe "$bin/libquellor.so" || exit 1
heading "quellor about"
"$quellor" about || exit 1
heading "quellor params"
"$quellor" params || exit 1

heading "The test card"
"$sample" "$out/sample-8bit.png" || exit 1
"$sample" --depth 16 "$out/sample-16bit.png" || exit 1
echo "wrote $out/sample-8bit.png and $out/sample-16bit.png (640 x 480)"

heading "quellor render"
rendered=0
if "$quellor" render "$out/sample-8bit.png" "$out/render-8bit-normal.png" --quiet 2>"$out/.render-error"; then
  rendered=1
  for depth in 8bit 16bit; do
    for mode in normal edge-only overlay-edge; do
      target="$out/render-$depth-$mode.png"
      echo "quellor render sample-$depth.png render-$depth-$mode.png --mode $mode"
      "$quellor" render "$out/sample-$depth.png" "$target" --mode "$mode" || exit 1
    done
  done
else
  echo "The render is not available yet: $(cat "$out/.render-error")"
  echo "(continuing without it)"
fi
rm -f "$out/.render-error"

warped=0
if [ -x "$deform" ]; then
  heading "deform warp"
  for shape in flag rise arc; do
    for style in plain smooth; do
      extra=()
      [ "$style" = smooth ] && extra=(--smooth)
      target="$out/warp-$shape-$style.png"
      echo "deform warp sample-8bit.png warp-$shape-$style.png --shape $shape --amount 0.5${extra[*]:+ ${extra[*]}}"
      "$deform" warp "$out/sample-8bit.png" "$target" --shape "$shape" --amount 0.5 "${extra[@]}" || exit 1
    done
  done
  warped=1
fi

sequenced=0
if [ $rendered -eq 1 ]; then
  heading "A frame sequence and a video"
  mkdir -p "$out/frames" "$out/sequence"
  for f in 1 2 3 4 5 6; do
    "$sample" --size 320x240 --seed "$f" "$out/frames/card.000$f.png" || exit 1
  done
  echo "quellor render frames/card.#.png sequence/blurred.#.png"
  "$quellor" render "$out/frames/card.#.png" "$out/sequence/blurred.#.png" || exit 1
  echo "quellor render frames/card.#.png sequence/blurred.#.png --skip-existing (nothing left to do)"
  "$quellor" render "$out/frames/card.#.png" "$out/sequence/blurred.#.png" --skip-existing || exit 1
  if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi \
      -i sine=frequency=440:sample_rate=48000 -t 2 -vf noise=alls=12:allf=t \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$out/clip.mp4" || exit 1
    echo "wrote clip.mp4 (2 s of ffmpeg's test pattern with noise and a tone)"
    echo "quellor render clip.mp4 clip-blurred.mp4"
    "$quellor" render "$out/clip.mp4" "$out/clip-blurred.mp4" --quiet || exit 1
    if [ -x "$deform" ]; then
      echo "deform warp clip.mp4 clip-flag.mkv --shape flag --amount 0.4 --smooth"
      "$deform" warp "$out/clip.mp4" "$out/clip-flag.mkv" --shape flag --amount 0.4 --smooth --quiet || exit 1
    fi
    sequenced=2
  else
    echo "ffmpeg is missing (Debian package ffmpeg): no video demo"
    sequenced=1
  fi
fi

heading "Results"
echo "in $out:"
echo "  sample-8bit.png, sample-16bit.png     the test card"
[ $rendered -eq 1 ] && echo "  render-{8bit,16bit}-{normal,edge-only,overlay-edge}.png"
[ $warped -eq 1 ] && echo "  warp-{flag,rise,arc}-{plain,smooth}.png"
[ $sequenced -ge 1 ] && echo "  frames/card.000{1..6}.png -> sequence/blurred.000{1..6}.png"
[ $sequenced -ge 2 ] && echo "  clip.mp4 -> clip-blurred.mp4 (and clip-flag.mkv)"
exit 0
