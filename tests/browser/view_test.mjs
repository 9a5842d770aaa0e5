// kelra view in a real browser: the system's Chromium driven by
// playwright-core. A manager service, processes that hold routes and kelra
// view all run for real; the page must load without console errors and
// fetch nothing from elsewhere, show a route another process reserves
// within 1 s, name its owner on hover, filter, say when the service is gone
// and when it is back; requests without the token get 403. Screenshots go
// to --out. Usage:
//   node view_test.mjs --kelra K --holder H --modules DIR --chromium C --out DIR
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const require = createRequire(path.join(path.resolve(args.modules), 'index.js'));
const { chromium } = require('playwright-core');

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok' : 'not ok'} - ${what}${ok || !detail ? '' : ': ' + detail}`);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelra-view-'));
const endpoint = path.join(dir, 's.sock');
fs.mkdirSync(args.out, { recursive: true });
const env = { ...process.env };
delete env.QZKELU_SERVER;
delete env.QZKELU_SYSTEM;
const children = [];

function start(command, argv) {
  const child = spawn(command, argv, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  children.push(child);
  return child;
}

// The first match of `pattern` in what `child` printed, within `ms`.
function waitFor(child, pattern, ms) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const look = () => {
      const m = child.output.match(pattern);
      if (m) return resolve(m);
      if (child.exitCode !== null || Date.now() - started > ms) {
        return reject(new Error(`no ${pattern} within ${ms} ms: ${child.output}`));
      }
      setTimeout(look, 20);
    };
    look();
  });
}

function serve() {
  const service = start(args.kelra, ['serve', '--endpoint', endpoint]);
  return waitFor(service, /serving on/, 10000).then(() => service);
}

async function hold(...routes) {
  const holder = start(args.holder, [endpoint, ...routes]);
  const m = await waitFor(holder, /held (\d+)/, 10000);
  return Number(m[1]);
}

const cell = (pid) => `g.cell[data-owner^="pid ${pid} "]`;
let browser;
try {
  let service = await serve();
  const first = await hold('PXIChassis1TriggerBus1:5:PXIChassis1TriggerBus3:5:scope1');
  const second = await hold('PXIChassis1TriggerBus2:6:PXIChassis1TriggerBus1:6:dmm1',
                            'PXIChassis1StarTrigger1:3:PXIChassis1StarTrigger1:3:dmm2');
  const view = start(args.kelra, ['--server', endpoint, 'view', '--session', 'PXIChassis1']);
  const url = (await waitFor(view, /kelra view: (http:\/\/\S+)/, 10000))[1];
  const address = new URL(url);
  check(address.hostname === '127.0.0.1', 'kelra view listens on loopback', url);
  check(/^[0-9a-f]{32}$/.test(address.searchParams.get('token') || ''), 'the token is 128 random bits');

  // Without the token, or with another one: 403, for the page and the state.
  const base = `${address.origin}/`;
  const wrong = 'f'.repeat(32);
  for (const [what, target] of [['no token', base], ['a wrong token', `${base}?token=${wrong}`],
                                ['the state without a token', `${base}state`]]) {
    const r = await fetch(target);
    check(r.status === 403, `${what}: 403`, String(r.status));
  }
  check((await fetch(`${base}state?token=${address.searchParams.get('token')}`)).status === 200,
        'the state with the token: 200');

  const executablePath = args.chromium;
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
  const errors = [];
  const elsewhere = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (new URL(r.url()).host !== address.host && !r.url().startsWith('data:')) elsewhere.push(r.url());
  });
  await page.goto(url);
  await page.waitForSelector(cell(first), { timeout: 5000 });
  await page.waitForSelector(cell(second), { timeout: 5000 });
  check(await page.locator('#status.live').count() === 1, 'the page says it is live',
        await page.locator('#status').textContent());
  check(await page.locator(`${cell(first)}[data-end="through"]`).count() === 1,
        'the segment in between is drawn held');

  // A third process reserves a route: in the page within 1 s.
  const third = await hold('PXIChassis1TriggerBus3:2:PXIChassis1TriggerBus3:2:gen1');
  const reserved = Date.now();
  let shown = Infinity;
  try {
    await page.waitForSelector(cell(third), { timeout: 1000 });
    shown = Date.now() - reserved;
  } catch (e) { /* shown stays Infinity */ }
  check(shown <= 1000, `another process's route appears within 1 s (${shown} ms)`);

  // Hover names the owner.
  await page.hover(cell(third));
  await page.waitForSelector('#tip:not([hidden])', { timeout: 2000 });
  const tip = await page.locator('#tip').textContent();
  check(tip.includes(`owner: pid ${third} (`), 'hover names the owner', tip);

  // The filter dims what it does not name.
  await page.fill('#filter', 'gen1');
  check(await page.locator(`${cell(first)}.dimmed`).count() > 0 &&
          await page.locator(`${cell(third)}.dimmed`).count() === 0,
        'the filter dims the routes it does not name');
  await page.fill('#filter', '');
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(args.out, 'view.png'), fullPage: true });

  // The service stops: the stale mark, the last picture kept.
  service.kill('SIGTERM');
  await new Promise((r) => service.on('exit', r));
  let stale = '';
  try {
    await page.waitForSelector('#status.stale', { timeout: 3000 });
    stale = await page.locator('#status').textContent();
  } catch (e) { /* stale stays empty */ }
  check(stale.startsWith('STALE: the manager service stopped'), 'the stale mark appears', stale);
  check(await page.locator(cell(first)).count() > 0, 'the last picture stays');
  await page.screenshot({ path: path.join(args.out, 'view-stale.png'), fullPage: true });

  // And it is back.
  service = await serve();
  let back = false;
  try {
    await page.waitForSelector('#status.live', { timeout: 5000 });
    back = true;
  } catch (e) { /* back stays false */ }
  check(back, 'the page is live again when the service is back');

  check(errors.length === 0, 'no console errors', errors.join(' | '));
  check(elsewhere.length === 0, 'nothing is fetched from elsewhere', elsewhere.join(' '));
} catch (e) {
  check(false, 'the test ran to its end', e.stack);
} finally {
  if (browser) await browser.close();
  for (const child of children) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
