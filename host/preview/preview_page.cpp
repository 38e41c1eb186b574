#include "host/preview/preview_page.h"

namespace quellor::preview {

// The controls are built from the module's own declarations (/api/info).
// While a slider moves the page asks for proxies at the resolution shown;
// when it stops, for the full frame.  Each request aborts the one before
// it, in the browser and (through the module's abort poll) in the server.
const char kPreviewPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quellor preview</title>
<style>
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; font: 13px/1.4 system-ui, sans-serif;
               background: #202124; color: #e8eaed; }
  body { display: flex; }
  aside { width: 300px; padding: 14px 16px; background: #2b2c2f; overflow-y: auto;
          border-right: 1px solid #3c4043; }
  h1 { font-size: 16px; margin: 0 0 2px; }
  #image-name { color: #9aa0a6; margin-bottom: 14px; word-break: break-all; }
  .control { margin-bottom: 12px; }
  .control label { display: flex; justify-content: space-between; margin-bottom: 3px; }
  .control input[type=range] { width: 100%; }
  .control input[type=number] { width: 80px; background: #202124; color: inherit;
                                 border: 1px solid #5f6368; border-radius: 3px; padding: 1px 4px; }
  select, button { background: #3c4043; color: inherit; border: 1px solid #5f6368;
                   border-radius: 4px; padding: 4px 8px; font: inherit; cursor: pointer; }
  button.on { background: #8ab4f8; color: #202124; border-color: #8ab4f8; }
  .row { display: flex; gap: 6px; flex-wrap: wrap; margin-bottom: 12px; align-items: center; }
  #status { min-height: 40px; color: #9aa0a6; }
  #bar { height: 4px; background: #3c4043; border-radius: 2px; overflow: hidden;
         visibility: hidden; margin: 4px 0; }
  #bar > div { height: 100%; width: 0; background: #8ab4f8; }
  #error { color: #f28b82; }
  #saved { margin-top: 8px; word-break: break-all; }
  #saved code { display: block; background: #202124; padding: 6px; border-radius: 4px;
                margin-top: 4px; user-select: all; }
  main { flex: 1; position: relative; overflow: hidden; cursor: grab;
         background: repeating-conic-gradient(#2a2a2a 0% 25%, #333 0% 50%) 0 0 / 16px 16px; }
  main.panning { cursor: grabbing; }
  canvas { position: absolute; left: 0; top: 0; }
  #split { position: absolute; top: 0; bottom: 0; width: 14px; margin-left: -7px;
           cursor: ew-resize; }
  #split::before { content: ""; position: absolute; left: 6px; top: 0; bottom: 0; width: 2px;
                   background: #fff; box-shadow: 0 0 3px #000; }
  .tag { position: absolute; top: 8px; padding: 2px 6px; background: rgba(0,0,0,.6);
         border-radius: 3px; pointer-events: none; }
</style>
</head>
<body>
<aside>
  <h1>Quellor preview</h1>
  <div id="image-name"></div>
  <div id="controls"></div>
  <div class="control"><label for="quality"><span>Render quality</span></label>
    <select id="quality"><option value="high">High</option><option value="draft">Draft</option></select></div>
  <div class="row" id="views"></div>
  <div class="row">Zoom
    <button id="fit" class="on">Fit</button><button id="actual">100 %</button></div>
  <div id="status"><div id="bar"><div></div></div><div id="time"></div><div id="error"></div></div>
  <button id="save">Save</button>
  <div id="saved"></div>
</aside>
<main id="view">
  <canvas id="canvas"></canvas>
  <div id="split"></div>
  <div class="tag" id="tag-before" style="left:8px">Before</div>
  <div class="tag" id="tag-after" style="right:8px">After</div>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const view = $("view"), canvas = $("canvas"), ctx = canvas.getContext("2d");
const state = {
  info: null, values: {}, source: null, result: null, resultScale: 1, split: 0.5,
  zoom: "fit", panX: 0, panY: 0, seq: 0, shown: 0, controller: null,
  renders: 0, lastRender: null, requested: [], idleTimer: 0, progressTimer: 0, ready: false
};

function imageCanvas(w, h, bytes) {
  const c = document.createElement("canvas");
  c.width = w; c.height = h;
  c.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(bytes), w, h), 0, 0);
  return c;
}

async function fetchImage(url, signal) {
  const r = await fetch(url, { signal });
  if (!r.ok) {
    let message = r.status + "";
    try { message = (await r.json()).error; } catch (e) {}
    const error = new Error(message); error.status = r.status; throw error;
  }
  const w = +r.headers.get("X-Image-Width"), h = +r.headers.get("X-Image-Height");
  const ms = r.headers.get("X-Render-Ms");
  return { canvas: imageCanvas(w, h, await r.arrayBuffer()), ms: ms === null ? null : +ms };
}

// The image's scale on screen, and where its top-left corner is.
function placement() {
  const iw = state.info.image.width, ih = state.info.image.height;
  const vw = view.clientWidth, vh = view.clientHeight;
  const z = state.zoom === "fit" ? Math.min(vw / iw, vh / ih) : state.zoom;
  let x = (vw - iw * z) / 2, y = (vh - ih * z) / 2;
  if (state.zoom !== "fit") {
    const maxX = Math.max(0, (iw * z - vw) / 2), maxY = Math.max(0, (ih * z - vh) / 2);
    state.panX = Math.max(-maxX, Math.min(maxX, state.panX));
    state.panY = Math.max(-maxY, Math.min(maxY, state.panY));
    x = Math.round(x + state.panX); y = Math.round(y + state.panY);
  }
  return { z, x, y, w: iw * z, h: ih * z };
}

function draw() {
  if (!state.info) return;
  canvas.width = view.clientWidth; canvas.height = view.clientHeight;
  const p = placement();
  ctx.imageSmoothingEnabled = p.z < 1;
  const splitX = Math.round(canvas.width * state.split);
  const part = (img, x0, x1) => {
    if (!img || x1 <= x0) return;
    ctx.save(); ctx.beginPath(); ctx.rect(x0, 0, x1 - x0, canvas.height); ctx.clip();
    ctx.drawImage(img, p.x, p.y, p.w, p.h); ctx.restore();
  };
  part(state.source, 0, splitX);
  part(state.result || state.source, splitX, canvas.width);
  $("split").style.left = splitX + "px";
}

// The proxy that matches what is shown: the largest power of two whose
// reduced image still has a pixel for every pixel on screen.
function proxyScale() {
  const z = placement().z;
  let s = 1;
  while (s * 2 <= state.info.maxScale && 1 / (s * 2) >= z) s *= 2;
  return s;
}

function query(extra) {
  const q = new URLSearchParams();
  for (const p of state.info.params) {
    if (p.kind === "slider") q.set(p.option, state.values[p.id]);
    if (p.kind === "popup") q.set(p.option, p.choices[state.values[p.id] - 1].option);
  }
  q.set("quality", $("quality").value);
  for (const k in extra) q.set(k, extra[k]);
  return q.toString();
}

function showProgress() {
  const bar = $("bar");
  bar.style.visibility = "visible";
  const poll = async () => {
    try {
      const p = await (await fetch("/api/progress")).json();
      bar.firstElementChild.style.width = p.active && p.total > 0
        ? (100 * p.count / p.total).toFixed(1) + "%" : "0";
    } catch (e) {}
    if (state.progressTimer) state.progressTimer = setTimeout(poll, 150);
  };
  state.progressTimer = setTimeout(poll, 0);
}

function hideProgress() {
  clearTimeout(state.progressTimer); state.progressTimer = 0;
  $("bar").style.visibility = "hidden";
  $("bar").firstElementChild.style.width = "0";
}

async function render(scale) {
  const id = ++state.seq;
  state.requested.push(scale);
  if (state.controller) state.controller.abort();
  const controller = state.controller = new AbortController();
  hideProgress();
  const slow = setTimeout(() => { if (id === state.seq) showProgress(); }, 300);
  try {
    const r = await fetchImage("/api/render?" + query({ scale }), controller.signal);
    if (id !== state.seq) return;
    state.result = r.canvas; state.resultScale = scale; state.renders++;
    state.lastRender = { id, scale, ms: r.ms, query: query({ scale }) };
    $("time").textContent = (scale > 1 ? "Proxy 1/" + scale : "Full frame") + ": " +
      r.ms.toFixed(0) + " ms";
    $("error").textContent = "";
    draw();
  } catch (e) {
    if (id === state.seq && e.name !== "AbortError" && e.status !== 409)
      $("error").textContent = e.message;
  } finally {
    clearTimeout(slow);
    if (id === state.seq) { hideProgress(); state.controller = null; }
  }
}

// A moving control asks for a proxy now and the full frame once it rests.
function changed(final) {
  clearTimeout(state.idleTimer);
  const s = final ? 1 : proxyScale();
  render(s);
  if (s > 1) state.idleTimer = setTimeout(() => render(1), 400);
}

function decimals(p) { return Math.max(0, Math.min(6, p.precision | 0)); }

function buildControls() {
  const box = $("controls");
  for (const p of state.info.params) {
    const div = document.createElement("div");
    div.className = "control";
    if (p.kind === "slider") {
      const step = Math.pow(10, -decimals(p));
      div.innerHTML = '<label><span></span><input type="number"></label><input type="range">';
      div.querySelector("span").textContent = p.name;
      const range = div.querySelector("input[type=range]");
      const number = div.querySelector("input[type=number]");
      range.id = "param-" + p.option; number.id = "value-" + p.option;
      range.min = p.sliderMin; range.max = p.sliderMax; range.step = step;
      number.min = p.min; number.max = p.max; number.step = step;
      state.values[p.id] = p.default;
      range.value = number.value = p.default;
      range.addEventListener("input", () => {
        state.values[p.id] = +range.value; number.value = range.value; changed(false);
      });
      range.addEventListener("change", () => changed(true));
      number.addEventListener("change", () => {
        const v = +number.value;
        if (!(v >= p.min && v <= p.max)) { number.value = state.values[p.id]; return; }
        state.values[p.id] = v; range.value = v; changed(true);
      });
    } else if (p.kind === "popup") {
      div.innerHTML = "<label><span></span></label><select></select>";
      div.querySelector("span").textContent = p.name;
      const select = div.querySelector("select");
      select.id = "param-" + p.option;
      for (const c of p.choices) select.add(new Option(c.label, c.value));
      state.values[p.id] = p.default; select.value = p.default;
      select.addEventListener("change", () => { setPopup(p, +select.value); });
      // The edge map one click away: a button per choice.
      for (const c of p.choices) {
        const b = document.createElement("button");
        b.textContent = c.label; b.dataset.value = c.value; b.id = "view-" + c.option;
        b.addEventListener("click", () => setPopup(p, c.value));
        $("views").appendChild(b);
      }
    }
    box.appendChild(div);
  }
  markViews();
}

function markViews() {
  const p = state.info.params.find((q) => q.kind === "popup");
  if (!p) return;
  for (const b of $("views").children) b.classList.toggle("on", +b.dataset.value === state.values[p.id]);
}

function setPopup(p, value) {
  state.values[p.id] = value; $("param-" + p.option).value = value;
  markViews(); changed(true);
}

function setZoom(z) {
  state.zoom = z; state.panX = state.panY = 0;
  $("fit").classList.toggle("on", z === "fit"); $("actual").classList.toggle("on", z === 1);
  draw();
  if (state.resultScale > proxyScale()) render(proxyScale());
}

function wireView() {
  let drag = null;
  $("split").addEventListener("pointerdown", (e) => {
    drag = { kind: "split" }; e.target.setPointerCapture(e.pointerId); e.stopPropagation();
  });
  view.addEventListener("pointerdown", (e) => {
    if (drag) return;
    drag = { kind: "pan", x: e.clientX, y: e.clientY, panX: state.panX, panY: state.panY };
    view.classList.add("panning"); view.setPointerCapture(e.pointerId);
  });
  const move = (e) => {
    if (!drag) return;
    if (drag.kind === "split") {
      const r = view.getBoundingClientRect();
      state.split = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
    } else if (state.zoom !== "fit") {
      state.panX = drag.panX + e.clientX - drag.x; state.panY = drag.panY + e.clientY - drag.y;
    }
    draw();
  };
  const up = () => { drag = null; view.classList.remove("panning"); };
  view.addEventListener("pointermove", move);
  view.addEventListener("pointerup", up);
  view.addEventListener("pointercancel", up);
  $("fit").addEventListener("click", () => setZoom("fit"));
  $("actual").addEventListener("click", () => setZoom(1));
  $("quality").addEventListener("change", () => changed(true));
  window.addEventListener("resize", draw);
  $("save").addEventListener("click", save);
}

async function save() {
  const out = $("saved");
  out.textContent = "Saving the full frame…";
  $("save").disabled = true;
  try {
    const r = await fetch("/api/save?" + query({}), { method: "POST" });
    const j = await r.json();
    if (!r.ok) throw new Error(j.error);
    out.innerHTML = "Saved <span id='saved-path'></span>. The same render from a shell:" +
                    "<code id='saved-command'></code>";
    $("saved-path").textContent = j.path; $("saved-command").textContent = j.command;
  } catch (e) {
    out.textContent = "Not saved: " + e.message;
  } finally {
    $("save").disabled = false;
  }
}

// For tests and scripts: what is shown, pixel by pixel.
function pixelOf(c, x, y) {
  return Array.from(c.getContext("2d").getImageData(x, y, 1, 1).data);
}
window.quellorPreview = {
  state,
  shownPixel: (x, y) => pixelOf(canvas, x, y),
  sourcePixel: (x, y) => pixelOf(state.source, x, y),
  resultPixel: (x, y) => pixelOf(state.result, x, y),
  placement: () => placement(),
  splitX: () => Math.round(canvas.width * state.split),
  setSplit: (f) => { state.split = f; draw(); },
};

(async () => {
  try {
    state.info = await (await fetch("/api/info")).json();
    const im = state.info.image;
    $("image-name").textContent = im.name + " — " + im.width + " × " + im.height + ", " +
      im.depth + "-bit";
    buildControls(); wireView();
    state.source = (await fetchImage("/api/source?scale=1")).canvas;
    draw();
    await render(1);
    state.ready = true;
  } catch (e) {
    $("error").textContent = "The preview could not start: " + e.message;
  }
})();
</script>
</body>
</html>
)PAGE";

}  // namespace quellor::preview
