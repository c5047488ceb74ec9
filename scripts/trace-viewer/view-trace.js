#!/usr/bin/env node
// Opens each trace given in speedscope, in headless Chromium, as a user would (its file given
// to the viewer by URL), and reads back what the viewer made of it: the import must report no
// error (no alert, no error or warning on the console, no failure in the page), there must be
// one profile per track that holds spans, named by its process and thread, and each profile's
// table (the "sandwich" view: total and self time of every span name) must be what the spans
// nested as the trace has them give. A span that the viewer nests otherwise than the trace does
// (left open past the next one, made the child of its successor) changes those times.
//
// Usage: node view-trace.js TRACE...   Exit status 0 when every trace is drawn as it is, 1 when
// one is not, 77 when the viewer cannot run here (no Chromium, no modules: scripts/bootstrap test
// installs them), with the reason on standard error.
'use strict';

const fs = require('fs');
const path = require('path');

const CHROMIUM = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const HOST = 'viewer.test';

function cannotRun(reason) {
  console.error(`view-trace: cannot run: ${reason}`);
  process.exit(77);
}

let puppeteer;
let release;
try {
  puppeteer = require('puppeteer-core');
  release = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release');
} catch (e) {
  cannotRun(`node modules missing in ${__dirname} (npm ci there): ${e.message.split('\n')[0]}`);
}
if (!CHROMIUM) cannotRun('no Chromium (Debian package chromium)');

// The name the viewer gives a span: its name, then its arguments as JSON when it has some.
function frameName(e) {
  return e.args && Object.keys(e.args).length ? `${e.name} ${JSON.stringify(e.args)}` : e.name;
}

// What the viewer should show for each track: by thread, its label and, for every span name, the
// total and self time in microseconds of the spans nested as their times say.
function expectedProfiles(trace) {
  const events = trace.traceEvents;
  const processName = {};
  const threadName = {};
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'process_name') processName[e.pid] = e.args.name;
    if (e.ph === 'M' && e.name === 'thread_name') threadName[`${e.pid}:${e.tid}`] = e.args.name;
  }
  const tracks = new Map();
  for (const e of events) {
    if (e.ph !== 'X') continue;
    const key = `${e.pid}:${e.tid}`;
    if (!tracks.has(key)) tracks.set(key, {pid: e.pid, tid: e.tid, spans: []});
    tracks.get(key).spans.push(e);
  }
  const profiles = new Map();
  for (const [key, track] of tracks) {
    // In whole nanoseconds, so that a span that ends where the next begins is read so even where
    // the times have decimals that add up wrong in floating point (201452.660 + 47474.072).
    const ns = (us) => Math.round(us * 1000);
    const spans = track.spans.map((e) => ({...e, ts: ns(e.ts), dur: ns(e.dur)}))
                      .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const frames = new Map();
    const stack = [];
    const add = (name, total, self) => {
      const f = frames.get(name) || {total: 0, self: 0};
      f.total += total;
      f.self += self;
      frames.set(name, f);
    };
    for (const s of spans) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= s.ts) stack.pop();
      add(frameName(s), s.dur, s.dur);
      if (stack.length) add(frameName(stack[stack.length - 1]), 0, -s.dur);
      stack.push(s);
    }
    const label = `${processName[track.pid]} (pid ${track.pid}), ${threadName[key]} (tid ${track.tid})`;
    for (const f of frames.values()) {
      f.total /= 1000;
      f.self /= 1000;
    }
    profiles.set(label, frames);
  }
  return profiles;
}

const UNITS = {ns: 1e-3, 'µs': 1, ms: 1e3, s: 1e6, min: 6e7};

// "176.09ms (60%)" as microseconds, with the half-unit of its last digit that it may be off by.
function parseTime(text) {
  const m = /^([0-9]+(?:\.([0-9]+))?)(ns|µs|ms|s|min)/.exec(text.trim());
  if (!m) return null;
  const unit = UNITS[m[3]];
  return {us: parseFloat(m[1]) * unit, slack: 0.5 * Math.pow(10, -(m[2] ? m[2].length : 0)) * unit + 1e-6};
}

async function view(browser, file) {
  const faults = [];
  const page = await browser.newPage();
  await page.setViewport({width: 1600, height: 2000});
  page.on('console', (m) => {
    // What the software renderer says of its own speed is no word on the trace.
    if (/^\[\.WebGL-[0-9a-fx]+\]GL Driver Message/.test(m.text())) return;
    if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning') faults.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => faults.push(`page error: ${e.message}`));
  page.on('dialog', async (d) => {
    faults.push(`alert: ${d.message()}`);
    await d.dismiss();
  });
  // The viewer and the trace served as one site: the viewer loads a profile by URL only over HTTP.
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.host !== HOST) return r.abort();
    const served = url.pathname === '/trace.json' ? file : path.join(release, path.normalize(url.pathname));
    if (!fs.existsSync(served)) return r.respond({status: 404, body: ''});
    const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm'};
    return r.respond({status: 200, contentType: types[path.extname(served)] || 'application/octet-stream',
                      body: fs.readFileSync(served)});
  });
  await page.goto(`http://${HOST}/index.html#profileURL=${encodeURIComponent(`http://${HOST}/trace.json`)}&view=sandwich`);

  const expected = expectedProfiles(JSON.parse(fs.readFileSync(file, 'utf8')));
  // The toolbar names the profile shown: "talo-trace (pid 1), superviseur (tid 1) (1/5)", without
  // the count where there is one profile.
  const shown = async () => {
    await page.waitForFunction(() => /\(pid \d+\), .*\(tid \d+\)/.test(document.body.innerText) &&
                                         document.querySelector('table tr:not([title]) td'),
                               {timeout: 20000});
    return page.evaluate(() => {
      const line = document.body.innerText.split('\n').find((l) => /\(pid \d+\), .*\(tid \d+\)/.test(l));
      // The table of span names; the list of profiles is a table too, its rows titled.
      const rows = [...document.querySelectorAll('table tr:not([title])')]
                       .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText.trim()))
                       .filter((cells) => cells.length >= 3);
      return {line, rows};
    });
  };
  let first;
  try {
    first = await shown();
  } catch (e) {
    faults.push(`nothing drawn: ${e.message.split('\n')[0]}`);
    await page.close();
    return faults;
  }
  const counted = /\((\d+)\/(\d+)\)\s*$/.exec(first.line);
  const count = counted ? Number(counted[2]) : 1;
  if (count !== expected.size) faults.push(`${count} profiles, where the trace has ${expected.size} tracks with spans`);
  let current = first;
  const seen = new Set();
  for (let i = 0; i < count; ++i) {
    if (i > 0) {
      const before = current.line;
      await page.keyboard.press('n');
      await page.waitForFunction((b) => !document.body.innerText.includes(b), {timeout: 10000}, before);
      current = await shown();
    }
    const label = current.line.replace(/\s*\(\d+\/\d+\)\s*$/, '');
    seen.add(label);
    const frames = expected.get(label);
    if (!frames) {
      faults.push(`a profile the trace does not have: ${label}`);
      continue;
    }
    const drawn = new Map(current.rows.map(([total, self, name]) => [name, {total: parseTime(total), self: parseTime(self)}]));
    for (const [name, want] of frames) {
      const got = drawn.get(name);
      if (!got) {
        faults.push(`${label}: "${name}" not drawn`);
        continue;
      }
      for (const what of ['total', 'self']) {
        if (!got[what] || Math.abs(got[what].us - want[what]) > got[what].slack) {
          faults.push(`${label}: "${name}" ${what} ${got[what] ? got[what].us : '?'} µs drawn, ${want[what]} µs in the trace`);
        }
      }
    }
    for (const name of drawn.keys()) {
      if (!frames.has(name)) faults.push(`${label}: "${name}" drawn, not in the trace`);
    }
  }
  for (const label of expected.keys()) {
    if (!seen.has(label)) faults.push(`no profile for ${label}`);
  }
  await page.close();
  return faults;
}

(async () => {
  const files = process.argv.slice(2);
  if (!files.length) {
    console.error('usage: node view-trace.js TRACE...');
    process.exit(2);
  }
  let browser;
  try {
    browser = await puppeteer.launch({executablePath: CHROMIUM, headless: true,
                                      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                                             // the viewer draws with WebGL: in software here, on content of our own
                                             '--enable-unsafe-swiftshader']});
  } catch (e) {
    cannotRun(`Chromium does not start: ${e.message.split('\n')[0]}`);
  }
  let failed = false;
  for (const file of files) {
    const faults = await view(browser, file);
    if (faults.length) {
      failed = true;
      console.log(`${file}: drawn otherwise than it is:\n  ${faults.join('\n  ')}`);
    } else {
      console.log(`${file}: drawn as it is`);
    }
  }
  await browser.close();
  process.exit(failed ? 1 : 0);
})();
