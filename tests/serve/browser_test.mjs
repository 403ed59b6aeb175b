// qdx serve in a real browser: headless Chromium opens the viewer page of a
// known image, waits until the viewer has drawn every visible tile, and the
// screenshot is compared with the image rendered at that size; then a view
// zoomed in through the viewer's API must fetch tiles of the top level.
//
// node browser_test.mjs QDX_PROGRAM WEB_FOLDER WORK_FOLDER
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [qdx, webFolder, workFolder] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(webFolder), 'package.json'));
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

// Large enough that the whole image shows from a level below the top.
const WIDTH = 4000, HEIGHT = 2800, TOP = 12;

// Gradients in red and green, a checker of 64-pixel blocks in blue: any
// shift of the view shows at the blocks' edges.
function source(x, y) {
  return [Math.floor(x * 255 / (WIDTH - 1)), Math.floor(y * 255 / (HEIGHT - 1)),
          ((x >> 6) + (y >> 6)) & 1 ? 230 : 20];
}

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

function makeFile() {
  mkdirSync(workFolder, { recursive: true });
  const header = Buffer.from(`P7\nWIDTH ${WIDTH}\nHEIGHT ${HEIGHT}\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n`);
  const pixels = Buffer.alloc(WIDTH * HEIGHT * 3);
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < WIDTH; ++x) pixels.set(source(x, y), (y * WIDTH + x) * 3);
  }
  const pam = path.join(workFolder, 'known.pam'), file = path.join(workFolder, 'known.qdx');
  writeFileSync(pam, Buffer.concat([header, pixels]));
  const run = spawnSync(qdx, ['export', pam, file, '--quiet'], { stdio: 'inherit' });
  if (run.status !== 0) fail('qdx export failed');
  return file;
}

function startServer(file) {
  return new Promise((resolve, reject) => {
    const server = spawn(qdx, ['serve', file, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = out.match(/(http:\/\/[^\s]+)/);
      if (found) resolve({ server, url: found[1] });
    });
    server.on('exit', (code) => reject(new Error('qdx serve exited with ' + code)));
  });
}

// The expected view: `place(i, j)` gives the image point under screen pixel
// (i, j), and `scale` the screen pixels per image pixel. Each screen pixel is
// the average of the image pixels it covers; outside the image, black.
function expectedView(width, height, place, scale) {
  const out = new Float32Array(width * height * 3);
  const span = Math.max(1, 1 / scale);
  for (let j = 0; j < height; ++j) {
    for (let i = 0; i < width; ++i) {
      const [u, v] = place(i + 0.5, j + 0.5);
      if (u < 0 || v < 0 || u >= WIDTH || v >= HEIGHT) continue;
      const x0 = Math.max(0, Math.round(u - span / 2)), x1 = Math.min(WIDTH, Math.max(x0 + 1, Math.round(u + span / 2)));
      const y0 = Math.max(0, Math.round(v - span / 2)), y1 = Math.min(HEIGHT, Math.max(y0 + 1, Math.round(v + span / 2)));
      const sum = [0, 0, 0];
      for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) source(x, y).forEach((c, k) => { sum[k] += c; });
      const n = (x1 - x0) * (y1 - y0);
      for (let k = 0; k < 3; ++k) out[(j * width + i) * 3 + k] = sum[k] / n;
    }
  }
  return out;
}

// Mean absolute difference per channel with the shot moved by (dx, dy),
// over the pixels 8 or more from the edges.
function difference(shot, expected, width, height, dx, dy) {
  let total = 0, count = 0;
  for (let j = 8; j < height - 8; j += 2) {
    for (let i = 8; i < width - 8; i += 2) {
      const s = ((j + dy) * width + (i + dx)) * 4, e = (j * width + i) * 3;
      for (let k = 0; k < 3; ++k) total += Math.abs(shot.data[s + k] - expected[e + k]);
      count += 3;
    }
  }
  return total / count;
}

// The view must match where it should be, and better there than anywhere
// a few pixels off: a blank or shifted view fails.
function compare(name, shot, expected, tolerance) {
  const { width, height } = shot;
  let best = { dx: 0, dy: 0, error: Infinity };
  for (let dy = -4; dy <= 4; ++dy) {
    for (let dx = -4; dx <= 4; ++dx) {
      const error = difference(shot, expected, width, height, dx, dy);
      if (error < best.error) best = { dx, dy, error };
    }
  }
  const inPlace = difference(shot, expected, width, height, 0, 0);
  console.log(`${name}: mean difference ${inPlace.toFixed(2)} in place; best ${best.error.toFixed(2)} at (${best.dx}, ${best.dy})`);
  if (inPlace > tolerance) fail(`${name}: the view differs from the image by ${inPlace.toFixed(2)} on average`);
  if (Math.abs(best.dx) > 1 || Math.abs(best.dy) > 1) fail(`${name}: the view is shifted by (${best.dx}, ${best.dy})`);
}

async function waitUntilDrawn(page) {
  await page.waitForFunction(() => window.qdxFullyLoaded && window.qdxFullyLoaded(), null, { timeout: 30000 });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function main() {
  const file = makeFile();
  const { server, url } = await startServer(file);
  const profile = mkdtempSync(path.join(tmpdir(), 'qdx-browser-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
  if (!browser) fail('no chromium on PATH');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browser, headless: true, args, viewport: { width: 1100, height: 700 }, deviceScaleFactor: 1,
  });
  try {
    const page = await context.newPage();
    const requests = [], problems = [];
    page.on('request', (request) => requests.push(request.url()));
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => console.error('CSP: ' + e.violatedDirective));
    });

    await page.goto(url + 'view/known');
    await waitUntilDrawn(page);
    const box = await page.locator('#view').boundingBox();
    const width = Math.round(box.width), height = Math.round(box.height);
    const home = PNG.sync.read(await page.locator('#view').screenshot({ path: path.join(workFolder, 'home.png') }));
    const scale = Math.min(width / WIDTH, height / HEIGHT);
    const ox = (width - WIDTH * scale) / 2, oy = (height - HEIGHT * scale) / 2;
    compare('home view', home, expectedView(width, height, (i, j) => [(i - ox) / scale, (j - oy) / scale], scale), 6);
    await page.screenshot({ path: path.join(workFolder, 'viewer.png') });
    const status = await page.locator('#status').innerText();
    if (!/level \d+ \(file level \d\), zoom \d+%/.test(status)) fail('the status line reads "' + status + '"');

    const topTile = (u) => u.includes(`/known_files/${TOP}/`);
    if (requests.some(topTile)) fail('the whole image fetched tiles of the top level');
    const before = requests.length;
    await page.evaluate(() => {
      const viewport = window.qdxViewer.viewport;
      viewport.zoomTo(viewport.imageToViewportZoom(2), null, true);
      viewport.panTo(viewport.imageToViewportCoordinates(2400, 1600), true);
    });
    await waitUntilDrawn(page);
    const zoomed = PNG.sync.read(await page.locator('#view').screenshot({ path: path.join(workFolder, 'zoomed.png') }));
    compare('zoomed view', zoomed,
            expectedView(width, height, (i, j) => [2400 + (i - width / 2) / 2, 1600 + (j - height / 2) / 2], 2), 6);
    const topTiles = requests.slice(before).filter(topTile);
    if (topTiles.length === 0) fail('the zoomed view fetched no tile of the top level');
    console.log(`zoomed view: ${topTiles.length} tiles of level ${TOP} fetched`);
    const zoomedStatus = await page.locator('#status').innerText();
    if (!zoomedStatus.includes(`level ${TOP} (file level 0)`)) fail('the zoomed status reads "' + zoomedStatus + '"');

    const foreign = requests.filter((u) => !u.startsWith(url));
    if (foreign.length) fail('the page loaded from elsewhere: ' + foreign.join(', '));
    if (problems.length) fail('the page reported errors: ' + problems.join('; '));
    await page.goto(url);
    await page.locator('#view').count();
    await page.screenshot({ path: path.join(workFolder, 'index.png') });
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    server.kill('SIGTERM');
  }
  console.log(process.exitCode ? 'browser test failed' : 'browser test passed');
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
