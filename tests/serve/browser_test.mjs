// qdx serve in a real browser: headless Chromium opens the viewer page of a
// known image, waits until the viewer has drawn every visible tile of the
// IIIF source, and the screenshot is compared with the image rendered at
// that size; a view zoomed in through the viewer's API must fetch tiles of
// full size, and past 1:1 its pixels must be sharp squares. A file with a
// transparent corner must show the checkerboard there; the index shows
// thumbnails in a grid; both pages fit a phone's width; a path that serves
// nothing gets a page with the way back. Last, Mirador on an origin of its own
// opens the file's IIIF manifest and must draw the image from its service.
//
// node browser_test.mjs QDX_PROGRAM WEB_FOLDER WORK_FOLDER
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [qdx, webFolder, workFolder] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(webFolder), 'package.json'));
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

// Large enough that the whole image shows from a level below the top.
const WIDTH = 4000, HEIGHT = 2800;
// The transparent file: its top left corner clear, the rest one colour.
const CLEAR_WIDTH = 600, CLEAR_HEIGHT = 400, CLEAR_X = 200, CLEAR_Y = 150, COLOUR = [40, 120, 200];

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

function writePam(name, width, height, depth, tuple, pixelAt) {
  const header = Buffer.from(`P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH ${depth}\nMAXVAL 255\nTUPLTYPE ${tuple}\nENDHDR\n`);
  const pixels = Buffer.alloc(width * height * depth);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) pixels.set(pixelAt(x, y), (y * width + x) * depth);
  }
  const pam = path.join(workFolder, name + '.pam'), file = path.join(workFolder, name + '.qdx');
  writeFileSync(pam, Buffer.concat([header, pixels]));
  const run = spawnSync(qdx, ['export', pam, file, '--quiet'], { stdio: 'inherit' });
  if (run.status !== 0) fail('qdx export failed');
  return file;
}

function makeFiles() {
  mkdirSync(workFolder, { recursive: true });
  return [writePam('known', WIDTH, HEIGHT, 3, 'RGB', source),
          writePam('clear', CLEAR_WIDTH, CLEAR_HEIGHT, 4, 'RGB_ALPHA',
                   (x, y) => (x < CLEAR_X && y < CLEAR_Y ? [255, 0, 0, 0] : [...COLOUR, 255]))];
}

function startServer(files) {
  return new Promise((resolve, reject) => {
    const server = spawn(qdx, ['serve', ...files, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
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
// the average of the image pixels it covers; outside the image, the view's
// grey background.
const BACKGROUND = 68;
function expectedView(width, height, place, scale) {
  const out = new Float32Array(width * height * 3).fill(BACKGROUND);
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

// The scale factor of an IIIF tile request: region width over size width.
function tileScale(url) {
  const found = url.match(/\/iiif\/3\/[^/]+\/(\d+),\d+,(\d+),\d+\/(\d+),\d*\//);
  return found ? Number(found[2]) / Number(found[3]) : null;
}

// Zooms the viewer to `zoom` screen pixels per image pixel around (x, y).
async function zoomTo(page, zoom, x, y) {
  await page.evaluate(([z, cx, cy]) => {
    const viewport = window.qdxViewer.viewport;
    viewport.zoomTo(viewport.imageToViewportZoom(z), null, true);
    viewport.panTo(viewport.imageToViewportCoordinates(cx, cy), true);
  }, [zoom, x, y]);
  await waitUntilDrawn(page);
}

async function viewShot(page, name) {
  return PNG.sync.read(await page.locator('#view').screenshot({ path: path.join(workFolder, name) }));
}

function pixelAt(shot, x, y) {
  const at = (y * shot.width + x) * 4;
  return [shot.data[at], shot.data[at + 1], shot.data[at + 2]];
}

const near = (a, b, tolerance) => a.every((v, k) => Math.abs(v - b[k]) <= tolerance);

// The known image: the home view and a zoomed view against the image, tiles
// of the right scale, sharp pixels past 1:1.
async function checkKnownImage(page, requests, url) {
  await page.goto(url + '-/view/known');
  await waitUntilDrawn(page);
  const box = await page.locator('#view').boundingBox();
  const width = Math.round(box.width), height = Math.round(box.height);
  const home = await viewShot(page, 'home.png');
  const scale = Math.min(width / WIDTH, height / HEIGHT);
  const ox = (width - WIDTH * scale) / 2, oy = (height - HEIGHT * scale) / 2;
  compare('home view', home, expectedView(width, height, (i, j) => [(i - ox) / scale, (j - oy) / scale], scale), 6);
  await page.screenshot({ path: path.join(workFolder, 'viewer.png') });
  const status = await page.locator('#status').innerText();
  if (!/^level [1-6], zoom \d+%$/.test(status)) fail('the status line reads "' + status + '"');
  if (!requests.some((u) => u.startsWith(url + 'iiif/3/known/info.json'))) fail('the viewer did not read info.json');
  if (requests.some((u) => tileScale(u) === 1)) fail('the whole image fetched tiles of full size');

  const before = requests.length;
  await zoomTo(page, 2, 2400, 1600);
  const zoomed = await viewShot(page, 'zoomed.png');
  compare('zoomed view', zoomed,
          expectedView(width, height, (i, j) => [2400 + (i - width / 2) / 2, 1600 + (j - height / 2) / 2], 2), 6);
  const fullSize = requests.slice(before).filter((u) => tileScale(u) === 1);
  if (fullSize.length === 0) fail('the zoomed view fetched no tile of full size');
  console.log(`zoomed view: ${fullSize.length} tiles of full size fetched`);
  const zoomedStatus = await page.locator('#status').innerText();
  if (zoomedStatus !== 'level 0, zoom 200%') fail('the zoomed status reads "' + zoomedStatus + '"');
  const shownRow = await page.locator('.levels tr.shown td').first().innerText();
  if (shownRow !== '0') fail('the table of levels marks level ' + shownRow);

  // Past 1:1 a pixel is a square of one colour: across the edges of the
  // blue blocks, along a row and down a column, no screen pixel lies
  // between the two blues; and the image covers the view to its edges.
  await zoomTo(page, 8, 38 * 64, 25.5 * 64);
  const sharp = await viewShot(page, 'sharp.png');
  const lines = { row: [], column: [] };
  for (let x = 0; x < width; ++x) lines.row.push(pixelAt(sharp, x, Math.round(height / 2)));
  for (let y = 0; y < height; ++y) lines.column.push(pixelAt(sharp, Math.round(width / 4), y));
  for (const [name, line] of Object.entries(lines)) {
    const low = line.filter((p) => p[2] < 40).length, high = line.filter((p) => p[2] > 210).length;
    const between = line.length - low - high;
    console.log(`sharp view, ${name}: ${low} dark and ${high} light blue pixels, ${between} between`);
    if (!low || !high) fail(`the sharp view's ${name} crosses no edge of the blue blocks`);
    if (between > 0) fail(`past 1:1, ${between} pixels of a ${name} are smoothed across an edge`);
  }
  let uncovered = 0;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) if (pixelAt(sharp, x, y)[1] > 200) ++uncovered;  // the checkerboard's greys
  }
  if (uncovered) fail(`past 1:1, ${uncovered} pixels of the view show the checkerboard, not the image`);
}

// The transparent corner shows the checkerboard; the rest the file's colour;
// around the image, the view's plain background.
async function checkTransparency(page, url) {
  await page.goto(url + '-/view/clear');
  await waitUntilDrawn(page);
  const shot = await viewShot(page, 'transparent.png');
  const image = await page.evaluate(() => {
    const viewer = window.qdxViewer;
    const r = viewer.viewport.viewportToViewerElementRectangle(viewer.world.getItemAt(0).getBounds(true));
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const count = (x0, y0, x1, y1, test) => {
    let hits = 0, all = 0;
    for (let y = Math.ceil(y0) + 3; y < Math.floor(y1) - 3; ++y) {
      for (let x = Math.ceil(x0) + 3; x < Math.floor(x1) - 3; ++x, ++all) if (test(pixelAt(shot, x, y))) ++hits;
    }
    return all ? hits / all : 0;
  };
  const sx = image.width / CLEAR_WIDTH, sy = image.height / CLEAR_HEIGHT;
  const cornerEnd = [image.x + CLEAR_X * sx, image.y + CLEAR_Y * sy];
  const light = count(image.x, image.y, ...cornerEnd, (p) => near(p, [255, 255, 255], 3));
  const dark = count(image.x, image.y, ...cornerEnd, (p) => near(p, [204, 204, 204], 3));
  const colour = count(cornerEnd[0], cornerEnd[1], image.x + image.width, image.y + image.height,
                       (p) => near(p, COLOUR, 3));
  const outside = count(0, 0, shot.width, Math.max(0, image.y), (p) => near(p, [BACKGROUND, BACKGROUND, BACKGROUND], 3));
  console.log(`transparent corner: ${(light * 100).toFixed(0)}% light and ${(dark * 100).toFixed(0)}% dark ` +
              `squares; opaque part ${(colour * 100).toFixed(0)}% its colour; above the image ` +
              `${(outside * 100).toFixed(0)}% background`);
  if (light < 0.3 || dark < 0.3) fail('the transparent corner does not show the checkerboard');
  if (colour < 0.95) fail('the opaque part of the image is not its colour');
  if (image.y > 10 && outside < 0.95) fail('the checkerboard reaches beyond the image');
}

// Thumbnails fitted into the 256-pixel box, in cells of one size on one row.
async function checkIndex(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  await page.screenshot({ path: path.join(workFolder, 'index.png') });
  const cells = await page.evaluate(() => [...document.querySelectorAll('.files li')].map((li) => {
    const img = li.querySelector('img'), box = li.querySelector('.thumb').getBoundingClientRect();
    return { width: img.naturalWidth, height: img.naturalHeight, box: [box.width, box.height, box.top] };
  }));
  const sizes = cells.map((c) => `${c.width} x ${c.height}`).join(', ');
  console.log(`index: thumbnails ${sizes}`);
  if (sizes !== '256 x 179, 256 x 171') fail('the thumbnails are ' + sizes);
  if (cells.some((c) => c.box.join() !== cells[0].box.join())) fail('the thumbnails are not in an even grid');
}

// At a phone's width nothing is wider than the screen.
async function checkNarrow(context, url) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 390, height: 844 });
  for (const [address, name] of [[url, 'index-390.png'], [url + '-/view/known', 'viewer-390.png']]) {
    await page.goto(address);
    if (name.startsWith('viewer')) await waitUntilDrawn(page);
    await page.screenshot({ path: path.join(workFolder, name), fullPage: true });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > 390) fail(`${name}: the page is ${wide} pixels wide at a width of 390`);
  }
  const view = await page.locator('#view').boundingBox();
  if (view.width < 380 || view.height < 300) fail(`at 390 pixels the view is ${view.width} x ${view.height}`);
  await page.close();
}

async function checkNotFound(page, url) {
  const response = await page.goto(url + 'no/such/page');
  if (response.status() !== 404) fail('a path that serves nothing gets ' + response.status());
  if ((await page.locator('a[href="/"]').count()) !== 1) fail('the 404 page has no way back to the index');
  await page.screenshot({ path: path.join(workFolder, 'not-found.png') });
}

// The part of a screenshot inside a rectangle, as a shot of its own.
function cropShot(shot, x0, y0, width, height) {
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    shot.data.copy(data, y * width * 4, ((y0 + y) * shot.width + x0) * 4, ((y0 + y) * shot.width + x0 + width) * 4);
  }
  return { width, height, data };
}

// Sends requests to `page` until none is open and none has started for a
// second, after at least one answer to `prefix`.
async function waitUntilQuiet(page, prefix) {
  let open = 0, last = Date.now(), answered = 0;
  page.on('request', () => { ++open; last = Date.now(); });
  const done = (request) => { --open; last = Date.now(); if (request.url().startsWith(prefix)) ++answered; };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  for (const start = Date.now(); open > 0 || !answered || Date.now() - last < 1000; await page.waitForTimeout(100)) {
    if (Date.now() - start > 30000) fail(`Mirador: still ${open} requests open after 30 s, ${answered} answered`);
  }
}

// Mirador, served from another origin, opens the manifest: it can only read
// the manifest and info.json if the IIIF responses allow other origins. The
// canvas must show the known image where Mirador fitted it (its top part,
// clear of Mirador's toolbar along the bottom).
async function checkMirador(context, url) {
  const library = path.join(webFolder, 'node_modules', 'mirador', 'dist', 'mirador.min.js');
  if (!existsSync(library)) fail(`no ${library}: run npm ci in web/`);
  const bundle = readFileSync(library);
  const manifest = url + 'iiif/3/known/manifest.json';
  const html = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Mirador</title></head><body style="margin:0">' +
               '<div id="mirador" style="position:absolute;inset:0"></div><script src="/mirador.min.js"></script>' +
               `<script>Mirador.viewer({ id: 'mirador', windows: [{ manifestId: ${JSON.stringify(manifest)} }] });` +
               '</script></body></html>';
  const other = createServer((request, response) => {
    const script = request.url === '/mirador.min.js';
    response.writeHead(200, { 'Content-Type': script ? 'text/javascript' : 'text/html; charset=utf-8' });
    response.end(script ? bundle : html);
  });
  await new Promise((done) => other.listen(0, '127.0.0.1', done));
  const page = await context.newPage();
  try {
    const iiif = url + 'iiif/3/known/';
    const answers = [];
    page.on('response', (response) => {
      if (response.url().startsWith(iiif)) answers.push(`${response.status()} ${response.url().slice(iiif.length)}`);
    });
    const started = Date.now();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    await waitUntilQuiet(page, iiif);
    const tiles = answers.filter((a) => /^200 \d+,\d+,\d+,\d+\//.test(a));
    console.log(`Mirador: ${answers.length} IIIF answers (${tiles.length} tiles) in ${Date.now() - started} ms`);
    for (const wanted of ['200 manifest.json', '200 info.json']) {
      if (!answers.includes(wanted)) fail(`Mirador did not read ${wanted.slice(4)}: ${answers.join(', ')}`);
    }
    if (!tiles.length || answers.some((a) => !a.startsWith('200 '))) fail('Mirador got ' + answers.join(', '));
    const title = await page.locator('.mirador-window-top-bar h2').first().innerText();
    if (title.trim() !== 'known') fail(`Mirador's window is titled "${title}", not the manifest's label`);

    const canvas = page.locator('.openseadragon-canvas').first();
    const shot = PNG.sync.read(await canvas.screenshot({ path: path.join(workFolder, 'mirador.png') }));
    const background = pixelAt(shot, 1, Math.round(shot.height / 4));
    const row = Math.round(shot.height / 4);
    let left = -1, right = -1;
    for (let x = 0; x < shot.width; ++x) {
      if (!near(pixelAt(shot, x, row), background, 12)) right = x, left = left < 0 ? x : left;
    }
    let top = 0;
    while (top < shot.height && near(pixelAt(shot, Math.round((left + right) / 2), top), background, 12)) ++top;
    if (left < 0 || right - left < shot.width / 4) fail('Mirador shows no image');
    const scale = (right - left + 1) / WIDTH;
    const width = right - left + 1, height = Math.min(Math.round(HEIGHT * scale), shot.height - top) - 120;
    console.log(`Mirador: the image at (${left}, ${top}), ${width} pixels wide`);
    compare('Mirador', cropShot(shot, left, top, width, height),
            expectedView(width, height, (i, j) => [i / scale, j / scale], scale), 8);
  } finally {
    await page.close();
    other.close();
  }
}

async function main() {
  const files = makeFiles();
  const { server, url } = await startServer(files);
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
    context.on('request', (request) => requests.push(request.url()));
    context.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    page.on('pageerror', (error) => problems.push(String(error)));
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => console.error('CSP: ' + e.violatedDirective));
    });

    await checkKnownImage(page, requests, url);
    await checkTransparency(page, url);
    await checkIndex(page, url);
    await checkNarrow(context, url);
    await checkNotFound(page, url);

    const foreign = requests.filter((u) => !u.startsWith(url));
    if (foreign.length) fail('the pages loaded from elsewhere: ' + foreign.join(', '));
    const reported = problems.filter((p) => !p.includes('404'));
    if (reported.length) fail('the pages reported errors: ' + reported.join('; '));
    // After those checks: Mirador comes from another origin, and its own
    // library logs warnings of its own.
    await checkMirador(context, url);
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
