// The web console in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. A real imserver (admin address on) and a real host of the
// library (imhost) take part: sign in with the token, create a user, that
// user logs in through the library, disable it in the console and see the
// library hear the kick-out. On the way: the cookie's flags, the page's
// Content-Security-Policy, a name full of markup shown as text, a change
// without the CSRF token refused, and the server's log free of the
// passwords and the token. A screenshot of each page is kept in the
// directory given with --out.
//
//   node console.test.mjs --imserver PATH --imhost PATH --out DIR
// Exits 0 when every check passed, 1 when one failed, 77 (skipped) when
// chromium or puppeteer-core is not installed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const kChromium = '/usr/bin/chromium';
const kPatienceMs = 15000;

function option(name) {
  const at = process.argv.indexOf('--' + name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error(`console.test.mjs: --${name} is missing`);
    process.exit(2);
  }
  return process.argv[at + 1];
}

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  console.log('skipped: puppeteer-core is not installed (scripts/install-deps.sh installs it)');
  process.exit(77);
}
if (!fs.existsSync(kChromium)) {
  console.log(`skipped: no ${kChromium} (scripts/install-deps.sh installs chromium)`);
  process.exit(77);
}

const imserverProgram = option('imserver');
const imhostProgram = option('imhost');
const shots = option('out');
fs.mkdirSync(shots, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'imserver-console-'));

let failures = 0;
let passes = 0;
function check(condition, what) {
  if (condition) {
    passes += 1;
  } else {
    failures += 1;
    console.error('FAILED: ' + what);
  }
}

// A child whose output lines are collected; waitFor() resolves with the
// first line (seen so far or later) that matches.
function start(program, args, options) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  const lines = [];
  const waiters = [];
  for (const stream of [child.stdout, child.stderr]) {
    readline.createInterface({ input: stream }).on('line', (line) => {
      lines.push(line);
      for (const waiter of [...waiters]) {
        if (waiter.test(line)) {
          waiters.splice(waiters.indexOf(waiter), 1);
          waiter.resolve(line);
        }
      }
    });
  }
  child.waitFor = (test, what) => new Promise((resolve, reject) => {
    const found = lines.find(test);
    if (found !== undefined) return resolve(found);
    const waiter = { test, resolve };
    waiters.push(waiter);
    setTimeout(() => {
      if (waiters.includes(waiter)) reject(new Error(`${program}: no ${what} in time`));
    }, kPatienceMs);
  });
  child.lines = lines;
  return child;
}

const seed = {
  departments: [
    { dept_id: 1, parent_dept_id: 0, dept_level: 0, dept_name: 'Corp', full_dept_name: 'Corp' },
    { dept_id: 10, parent_dept_id: 1, dept_level: 1, dept_name: 'Engineering',
      full_dept_name: 'Corp/Engineering' },
  ],
  users: [
    { staff_id: 1001, account: 'alice', name: 'Alice Chen', dept_id: '10',
      password: 'alice-pw-console' },
    { staff_id: 1002, account: 'bob', name: 'Bob Li', dept_id: '10', password: 'bob-pw-console' },
  ],
};
fs.writeFileSync(path.join(work, 'seed.json'), JSON.stringify(seed));
const logFile = path.join(work, 'imserver.log');
const server = start(imserverProgram, [
  '--port', '0', '--admin', '0', '--admin-token-file', path.join(work, 'admin.token'),
  '--db', path.join(work, 'im.db'), '--seed', path.join(work, 'seed.json'),
  '--pbkdf2-iterations', '1000', '--log-file', logFile, '--log-level', 'debug',
]);
let browser;
let host;
let page;
const newPassword = 'tester-password-6D1A';
const markupName = '<img src=x onerror="window.injected=1">Tess & "Co"';
try {
  const listening = await server.waitFor((l) => l.startsWith('imserver listening'), 'start');
  const port = Number(/127\.0\.0\.1:(\d+)/.exec(listening)[1]);
  const adminPort = Number(/admin on [^:]+:(\d+)/.exec(listening)[1]);
  const token = fs.readFileSync(path.join(work, 'admin.token'), 'utf8').trim();
  const base = `http://127.0.0.1:${adminPort}`;

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: kChromium,
    headless: false,  // --headless is among the arguments, as Debian's chromium takes it
    args,
    userDataDir: path.join(work, 'profile'),
  });
  page = await browser.newPage();
  page.on('console', (message) => console.error('page: ' + message.text()));
  page.on('pageerror', (error) => console.error('page error: ' + error.message));
  await page.setViewport({ width: 1100, height: 800 });
  page.setDefaultTimeout(kPatienceMs);
  const shot = (name) => page.screenshot({ path: path.join(shots, name), fullPage: true });
  // Shows a page of the console and waits until its lists are loaded.
  const open = async (name) => {
    await page.click(`nav button[data-page=${name}]`);
    await page.waitForNetworkIdle({ idleTime: 100 });
  };
  const waitMessage = async (text) => {
    await page.waitForFunction(
      (wanted) => document.getElementById('message').textContent.includes(wanted), {}, text);
  };

  // The sign-in page, and its headers.
  const answer = await page.goto(base + '/', { waitUntil: 'networkidle0' });
  const csp = answer.headers()['content-security-policy'] || '';
  check(csp.includes("script-src 'self'") && !csp.includes('unsafe-inline'),
    'the page has a Content-Security-Policy without inline script: ' + csp);
  check(answer.headers()['x-frame-options'] === 'DENY', 'the page may not be framed');
  await page.waitForSelector('#page-sign-in:not([hidden])');
  await shot('1-sign-in.png');

  // A wrong token is refused; the right one signs in.
  await page.type('#token', 'not-the-token');
  await page.click('#sign-in-form button[type=submit]');
  await waitMessage('wrong token');
  await page.type('#token', token);
  await page.click('#sign-in-form button[type=submit]');
  await page.waitForSelector('#page-users:not([hidden])');
  await page.waitForSelector('#users tbody tr');
  const cookies = await browser.cookies();
  const cookie = cookies.find((c) => c.name === 'imadmin_session');
  check(cookie && cookie.httpOnly && cookie.sameSite === 'Strict',
    'the session cookie is HttpOnly and SameSite=Strict: ' + JSON.stringify(cookie));
  check(await page.evaluate(() => !document.cookie.includes('imadmin_session')),
    'the script cannot read the session cookie');
  await shot('2-users.png');

  // A change without the CSRF token is refused, even with the cookie.
  const forged = await page.evaluate(async () => {
    const response = await fetch('/api/v1/users/bob/disable', { method: 'POST' });
    return response.status;
  });
  check(forged === 403, 'a change without the CSRF token is refused, got ' + forged);

  // A new user whose name is markup: shown as text, never run.
  await page.type('#new-account', 'tester');
  await page.type('#new-name', markupName);
  await page.select('#new-dept', '10');
  await page.type('#new-user-password', newPassword);
  await page.click('#create-form button[type=submit]');
  await waitMessage('Created tester.');
  await page.waitForSelector('#user-detail:not([hidden])');
  const shown = await page.evaluate(() => {
    const row = [...document.querySelectorAll('#users tbody tr')]
      .find((r) => r.cells[0].textContent === 'tester');
    return { name: row ? row.cells[1].textContent : null,
      images: document.querySelectorAll('#users img').length, injected: window.injected };
  });
  check(shown.name === markupName, 'the name is shown as its text: ' + shown.name);
  check(shown.images === 0 && shown.injected === undefined, 'the name made no element and ran nothing');
  await shot('3-user-created.png');

  // The new user logs in through the library.
  host = start(imhostProgram, [], {});
  host.stdin.write(`connect 127.0.0.1 ${port}\n`);
  check(await host.waitFor((l) => l.startsWith('CONNECT'), 'connect') === 'CONNECT 0',
    'imhost connects');
  host.stdin.write(`login tester ${newPassword}\n`);
  check(await host.waitFor((l) => l.startsWith('LOGIN'), 'login') === 'LOGIN 0',
    'the new user logs in through the library');

  // Its session is listed.
  await open('sessions');
  await page.waitForFunction(() => [...document.querySelectorAll('#sessions tbody tr')]
    .some((r) => r.cells[0].textContent === 'tester'));
  await shot('4-sessions.png');

  // Disabled in the console: the library hears the kick-out.
  await open('users');
  await page.waitForSelector('button[data-account=tester]');
  await page.click('button[data-account=tester]');
  await page.waitForFunction(
    () => document.getElementById('toggle-disabled').textContent === 'Disable');
  await page.click('#toggle-disabled');
  await waitMessage('Disabled tester.');
  await host.waitFor((l) => l.includes('IM_E_EVENT_IM_KICKOUT_NOTIFY'), 'kick-out');
  check(true, 'the library heard the kick-out');
  await page.waitForFunction(
    () => document.getElementById('toggle-disabled').textContent === 'Enable');
  await shot('5-user-disabled.png');
  await open('sessions');
  await page.waitForFunction(() => ![...document.querySelectorAll('#sessions tbody tr')]
    .some((r) => r.cells[0].textContent === 'tester'));

  // The server's figures.
  await open('server');
  await page.waitForFunction(() => document.querySelectorAll('#server-status dt').length >= 6);
  await shot('6-server.png');

  // Signing out ends the cookie's session.
  await page.click('#sign-out');
  await page.waitForSelector('#page-sign-in:not([hidden])');
  const after = await page.evaluate(async () => (await fetch('/api/v1/users')).status);
  check(after === 401, 'after signing out the API refuses the cookie, got ' + after);

  await browser.close();
  browser = undefined;
  host.stdin.end('quit\n');
  server.kill('SIGTERM');
  const code = await new Promise((resolve) => server.on('exit', (status) => resolve(status)));
  // A sanitizer's report (a leak, a fault) makes this non-zero.
  check(code === 0, 'imserver stopped cleanly, exit status ' + code);
  const log = fs.readFileSync(logFile, 'utf8');
  for (const secret of [newPassword, token, 'alice-pw-console', 'bob-pw-console']) {
    check(!log.includes(secret), 'the log holds no secret: ' + secret.slice(0, 6) + '…');
  }
  check(log.includes('"action":"user-disable"') && log.includes('"via":"console"'),
    'the disable is in the log as the console\'s');
} catch (error) {
  failures += 1;
  console.error('FAILED: ' + (error.stack || error));
  if (page) {
    await page.screenshot({ path: path.join(shots, 'failure.png'), fullPage: true }).catch(() => {});
    const message = await page.evaluate(() => document.getElementById('message').textContent)
      .catch(() => '');
    console.error('the page says: ' + message);
  }
  if (server.lines.length) console.error(server.lines.slice(-20).join('\n'));
} finally {
  if (browser) await browser.close().catch(() => {});
  if (host && host.exitCode === null) host.kill('SIGKILL');
  if (server.exitCode === null) server.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
