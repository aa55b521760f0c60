// Drives Debian's chromium (headless, through playwright-core) against a running
// `lumo482-viewer --serve`, one scenario per run; browser_test.cpp runs it and checks what the
// viewer and the camera simulator saw. Prints one JSON line of findings; exits 77 when chromium
// cannot start here, so the caller can skip with that message.
//
//   node drive.mjs SCENARIO ADDRESS [ARG...]
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [scenario, address, ...args] = process.argv.slice(2);
const chromiumPath = process.env.LUMO482_CHROMIUM || "/usr/bin/chromium";

function report(findings) {
  process.stdout.write(JSON.stringify(findings) + "\n");
}

let context;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "lumo482-chromium-"));
try {
  if (!fs.existsSync(chromiumPath)) throw new Error(chromiumPath + " is not installed");
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 900, height: 700 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
    timeout: 30000,
  });
} catch (error) {
  process.stderr.write("chromium cannot start: " + String(error.message).split("\n")[0] + "\n");
  fs.rmSync(profile, { recursive: true, force: true });
  process.exit(77);
}

const page = context.pages()[0] || (await context.newPage());

// The page with its `viewer` members and at least `count` pictures shown.
async function openViewer(count = 2) {
  const response = await page.goto(address);
  if (response.status() !== 200) throw new Error("page answered " + response.status());
  await page.evaluate(() => viewer.ready);
  await page.waitForFunction((n) => viewer.pictures() >= n, count, { timeout: 15000 });
}

async function canvasPixels(x, y, w, h) {
  return page.evaluate(([x, y, w, h]) => {
    const ctx = document.getElementById("screen").getContext("2d");
    return Array.from(ctx.getImageData(x, y, w, h).data);
  }, [x, y, w, h]);
}

// Mean absolute difference of two RGBA read-backs.
function difference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 4)
    sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
  return sum / (a.length / 4) / 3;
}

// Waits until the pictures shown pass `after` (a change on the viewer's side has reached us).
async function settle(extra = 2) {
  const now = await page.evaluate(() => viewer.pictures());
  await page.waitForFunction((n) => viewer.pictures() >= n, now + extra, { timeout: 10000 });
}

async function canvasBox() {
  return page.locator("#screen").boundingBox();
}

const scenarios = {
  // The canvas read back (RGBA) into the file ARG 0, once the picture has settled.
  async picture() {
    await openViewer(3);
    await settle(3);
    const [w, h] = await page.evaluate(() => {
      const canvas = document.getElementById("screen");
      return [canvas.width, canvas.height];
    });
    fs.writeFileSync(args[0], Buffer.from(await canvasPixels(0, 0, w, h)));
    return { size: w + "x" + h };
  },

  // Right-click: the menu is drawn in the page where the click was.
  async menu() {
    await openViewer();
    const box = await canvasBox();
    const before = await canvasPixels(300, 200, 120, 60);
    await page.mouse.click(box.x + 300, box.y + 200, { button: "right" });
    await settle();
    const after = await canvasPixels(300, 200, 120, 60);
    // The menu's face is light grey; count the pixels of it in the area under the click.
    let light = 0;
    for (let i = 0; i < after.length; i += 4)
      if (after[i] > 200 && after[i + 1] > 200 && after[i + 2] > 200) light++;
    await page.keyboard.press("Escape");
    return { changed: difference(before, after), light_share: light / (after.length / 4) };
  },

  // Ctrl-click on the picture: the viewer writes a snapshot (the caller looks for the file).
  async snapshot() {
    await openViewer();
    const box = await canvasBox();
    await page.keyboard.down("Control");
    await page.mouse.click(box.x + 200, box.y + 150);
    await page.keyboard.up("Control");
    await settle(4);
    return { clicked: true };
  },

  // A region armed by the page script, then dragged with the mouse.
  async region() {
    const [x0, y0, x1, y1] = args.map(Number);
    await openViewer();
    await page.evaluate(() => viewer.MD1_html());
    const box = await canvasBox();
    await page.mouse.move(box.x + x0, box.y + y0);
    await page.mouse.down();
    for (let i = 1; i <= 8; ++i)
      await page.mouse.move(box.x + x0 + ((x1 - x0) * i) / 8, box.y + y0 + ((y1 - y0) * i) / 8);
    await page.mouse.up();
    await settle(4);
    return { dragged: true };
  },

  // Script members by their published names: a method, property puts (by assignment and by
  // set), gets, a value that is no number and a name that is no member; and /snapshot.jpg.
  async script() {
    await openViewer();
    await page.evaluate(() => viewer.Motor_up());
    const result = await page.evaluate(async () => {
      viewer.ShowText = 63;
      viewer.webcamID = "cam7";
      const settle = (p) => p.then((v) => (v === undefined ? "ok" : v), (e) => e.message);
      return {
        put: await settle(viewer.set("ShowText", 63)),
        id: await viewer.get("webcamID"),
        width: await viewer.get("img_width"),
        bad: await settle(viewer.set("ShowText", "many")),
        unknown: await settle(viewer.get("NoSuchMember")),
        snapshot: await fetch("/snapshot.jpg" + location.search).then(
          async (r) => r.status + " " + r.headers.get("content-type") + " " +
            ((await r.arrayBuffer()).byteLength > 1000 ? "picture" : "empty")),
      };
    });
    return result;
  },

  // The image dialog from the menu, then a click in it: ARG x y w h of the area that the click
  // should change (screen pixels) and the point to click; ARG 6, a screenshot after it.
  async dialogclick() {
    const [bx, by, bw, bh, cx, cy] = args.slice(0, 6).map(Number);
    await openViewer();
    const box = await canvasBox();
    await page.mouse.click(box.x + 300, box.y + 200, { button: "right" });
    await settle();
    await page.mouse.click(box.x + 340, box.y + 212);
    await settle(3);
    const before = await canvasPixels(bx, by, bw, bh);
    await page.mouse.click(box.x + cx, box.y + cy);
    await settle(3);
    const after = await canvasPixels(bx, by, bw, bh);
    if (args[6]) await page.screenshot({ path: args[6] });
    return { changed: difference(before, after) };
  },

  // The sound: blocks arrive, and after a click the page's audio context plays them.
  async sound() {
    await openViewer();
    const box = await canvasBox();
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.waitForFunction(() => viewer.soundBlocks() > 10, null, { timeout: 15000 });
    const audio = await page.evaluate(() => viewer.audioState());
    return { blocks: await page.evaluate(() => viewer.soundBlocks()), audio };
  },

  // Requests without the token and with it.
  async token() {
    const url = new URL(address);
    const bare = url.origin + "/";
    const without = await page.goto(bare);
    const withoutStatus = without.status();
    const socket = await page.evaluate((origin) => new Promise((resolve) => {
      const ws = new WebSocket(origin.replace("http", "ws") + "/ws");
      ws.onopen = () => resolve("open");
      ws.onerror = () => resolve("refused");
    }), url.origin);
    const snapshot = (await page.goto(url.origin + "/snapshot.jpg")).status();
    const token = url.searchParams.get("token");
    const guess = (token[0] === "0" ? "1" : "0") + token.slice(1);
    const wrong = (await page.goto(url.origin + "/?token=" + guess)).status();
    await openViewer();  // with the printed address, the page works
    return { without: withoutStatus, socket, snapshot, wrong, shown: true };
  },
};

let code = 0;
try {
  if (!scenarios[scenario]) throw new Error("no scenario " + scenario);
  report(await scenarios[scenario]());
} catch (error) {
  process.stderr.write("scenario " + scenario + " failed: " + error.message + "\n");
  code = 1;
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(code);
