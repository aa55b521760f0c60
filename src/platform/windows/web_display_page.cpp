// The page of the web display: the screen on a canvas, the mouse and keys sent back, and the
// `viewer` object whose members are the program's script names. One file, no build step.
#include "platform/windows/web_display.h"

namespace lumo482 {
namespace {

// Raw string with delimiter PAGE, so the script's own )" sequences cannot end it. The page sends
// "q ID LINE" requests and resolves them on "r ID ANSWER" replies. It sends "a" after each picture
// is drawn, and m, d, u, w, k and c lines for input. In binary frames, a first byte of 0x41 marks
// sound: rate u32 at 1, channels u16 at 5, int16 samples from byte 7. Any other first byte marks a
// picture: width, height, x, y as little-endian u16 at bytes 1, 3, 5, 7, and JPEG from byte 13.
constexpr char kPage[] = R"PAGE(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>lumo482</title>
<style>
  body { margin: 0; background: #1e1e1e; color: #ccc; font: 13px sans-serif; }
  #screen { display: block; outline: none; cursor: default; max-width: 100vw; }
  #status { padding: 4px 6px; }
</style>
</head>
<body>
<canvas id="screen" width="640" height="480" tabindex="0"></canvas>
<div id="status">connecting</div>
<script>
"use strict";
(() => {
  const token = new URLSearchParams(location.search).get("token");
  const query = token ? "?token=" + encodeURIComponent(token) : "";
  const canvas = document.getElementById("screen");
  const ctx = canvas.getContext("2d");
  const status = document.getElementById("status");
  let socket = null;
  let nextId = 1;
  const waiting = new Map();
  let pictures = 0;
  let soundBlocks = 0;
  let audio = null;  // made at the first click or key: browsers play sound only after one
  let soundAt = 0;
  let markReady;

  // The viewer's script members appear on this object once the member list has arrived
  // (`await viewer.ready`): methods as functions, properties as setters and promise getters.
  const viewer = {
    ready: new Promise((resolve) => (markReady = resolve)),
    get: (name) => request("get " + name),
    set: (name, value) => request(putLine(name, value)),
    call: (name) => request("call " + name),
    pictures: () => pictures,
    soundBlocks: () => soundBlocks,
    audioState: () => (audio ? audio.state : "none"),
  };
  window.viewer = viewer;

  function putLine(name, value) {
    return typeof value === "number" || typeof value === "boolean"
      ? "put " + name + " n " + Math.trunc(Number(value))
      : "put " + name + " t " + String(value);
  }

  function request(line) {
    return new Promise((resolve, reject) => {
      if (!socket || socket.readyState !== WebSocket.OPEN) {
        reject(new Error("not connected"));
        return;
      }
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      socket.send("q " + id + " " + line);
    });
  }

  // "ok", "ok n NUMBER", "ok t TEXT" or "err WHAT".
  function settle(id, answer) {
    const w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (answer.startsWith("ok n ")) w.resolve(Number(answer.slice(5)));
    else if (answer.startsWith("ok t ")) w.resolve(answer.slice(5));
    else if (answer === "ok t") w.resolve("");
    else if (answer === "ok") w.resolve(undefined);
    else w.reject(new Error(answer));
  }

  function addMembers(list) {
    for (const entry of list.split(" ")) {
      const [name, kind] = entry.split(":");
      if (!name || name in viewer) continue;
      if (kind === "m") {
        viewer[name] = () => request("call " + name);
      } else {
        Object.defineProperty(viewer, name, {
          enumerable: true,
          get: () => request("get " + name),
          set: (value) => { request(putLine(name, value)).catch(() => {}); },
        });
      }
    }
    markReady(viewer);
  }

  async function showPicture(buffer) {
    const view = new DataView(buffer);
    const w = view.getUint16(1, true), h = view.getUint16(3, true);
    const x = view.getUint16(5, true), y = view.getUint16(7, true);
    try {
      const blob = new Blob([new Uint8Array(buffer, 13)], { type: "image/jpeg" });
      const bitmap = await createImageBitmap(blob);
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      ctx.drawImage(bitmap, x, y);
      bitmap.close();
      pictures++;
    } finally {
      // The next picture comes only after this one is shown.
      if (socket && socket.readyState === WebSocket.OPEN) socket.send("a");
    }
  }

  // The camera's sound, queued a little ahead of the clock so that blocks join up.
  function playSound(buffer) {
    soundBlocks++;
    if (!audio || audio.state !== "running" || buffer.byteLength < 9) return;
    const view = new DataView(buffer);
    const rate = view.getUint32(1, true), channels = view.getUint16(5, true);
    const frames = Math.floor((buffer.byteLength - 7) / (2 * channels));
    if (rate < 3000 || rate > 192000 || channels < 1 || channels > 8 || frames === 0) return;
    const block = audio.createBuffer(channels, frames, rate);
    for (let c = 0; c < channels; ++c) {
      const out = block.getChannelData(c);
      for (let i = 0; i < frames; ++i) out[i] = view.getInt16(7 + (i * channels + c) * 2, true) / 32768;
    }
    const source = audio.createBufferSource();
    source.buffer = block;
    source.connect(audio.destination);
    const now = audio.currentTime;
    if (soundAt < now + 0.05 || soundAt > now + 0.5) soundAt = now + 0.1;
    source.start(soundAt);
    soundAt += frames / rate;
  }

  function startSound() {
    if (!audio) audio = new AudioContext();
    if (audio.state === "suspended") audio.resume();
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/ws" + query);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      status.textContent = "connected";
      request("members").then(addMembers, () => {});
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== "string") {
        const kind = new Uint8Array(event.data, 0, 1)[0];
        if (kind === 0x41) playSound(event.data);
        else showPicture(event.data);
        return;
      }
      if (event.data.startsWith("r ")) {
        const space = event.data.indexOf(" ", 2);
        settle(Number(event.data.slice(2, space)), event.data.slice(space + 1));
      }
    };
    socket.onclose = () => {
      status.textContent = "disconnected";
      for (const w of waiting.values()) w.reject(new Error("disconnected"));
      waiting.clear();
    };
  }

  function send(line) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(line);
  }

  function where(event) {
    const box = canvas.getBoundingClientRect();
    return [
      Math.floor(((event.clientX - box.left) * canvas.width) / box.width),
      Math.floor(((event.clientY - box.top) * canvas.height) / box.height),
    ];
  }

  function modifiers(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0);
  }

  // Moves go out at most once a frame; a button or key sends the last move first, so the order
  // of what happened is kept.
  let pendingMove = null;
  function flushMove() {
    if (pendingMove) send(pendingMove);
    pendingMove = null;
  }
  canvas.addEventListener("mousemove", (event) => {
    const [x, y] = where(event);
    const first = pendingMove === null;
    pendingMove = "m " + x + " " + y + " " + event.buttons + " " + modifiers(event);
    if (first) requestAnimationFrame(flushMove);
  });
  canvas.addEventListener("mousedown", (event) => {
    event.preventDefault();
    canvas.focus();
    startSound();
    flushMove();
    const [x, y] = where(event);
    send("d " + event.button + " " + x + " " + y + " " + event.buttons + " " + modifiers(event));
  });
  window.addEventListener("mouseup", (event) => {
    flushMove();
    const [x, y] = where(event);
    send("u " + event.button + " " + x + " " + y + " " + event.buttons + " " + modifiers(event));
  });
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    flushMove();
    const [x, y] = where(event);
    const delta = event.deltaY < 0 ? 120 : event.deltaY > 0 ? -120 : 0;
    send("w " + delta + " " + x + " " + y + " " + event.buttons + " " + modifiers(event));
  }, { passive: false });
  function keyName(event) {
    return event.key === " " ? "Space" : event.key;
  }
  canvas.addEventListener("keydown", (event) => {
    event.preventDefault();
    startSound();
    flushMove();
    send("k d " + keyName(event));
    if (event.key.length === 1 && !event.ctrlKey) send("c " + event.key.charCodeAt(0));
  });
  canvas.addEventListener("keyup", (event) => {
    event.preventDefault();
    send("k u " + keyName(event));
  });

  connect();
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// sizeof kPage counts the array's terminating NUL, which the -1 leaves out. The view points at
// static storage, so it stays valid for the whole run.
std::string_view web_display_page() {
    return std::string_view(kPage, sizeof kPage - 1);
}

}  // namespace lumo482
