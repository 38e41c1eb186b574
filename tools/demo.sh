#!/usr/bin/env bash
# Shows what the project does: describes the module, prints its about text
# and parameters, makes the built-in test card, renders it in the three
# modes at both depths and, when the deform command is built, warps it.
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

heading "Results"
echo "in $out:"
echo "  sample-8bit.png, sample-16bit.png     the test card"
[ $rendered -eq 1 ] && echo "  render-{8bit,16bit}-{normal,edge-only,overlay-edge}.png"
[ $warped -eq 1 ] && echo "  warp-{flag,rise,arc}-{plain,smooth}.png"
exit 0
