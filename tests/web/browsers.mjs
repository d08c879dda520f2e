// The browsers the page's tests run in: the system Chromium through
// playwright-core, and Debian's Firefox ESR through puppeteer-core over
// WebDriver BiDi (playwright's Firefox is a patched build of its own, which
// is not to be had here). QUILLMERE_BROWSER picks one for a whole run of
// `node --test`; the Firefox one is wrapped in the few calls of playwright's
// page the tests make, so a test reads the same in both.
//
// QUILLMERE_FIREFOX_LOG=1 shows what Firefox prints.
//
// Firefox plays sound only through a sound server: each Firefox gets a
// PulseAudio daemon of its own, with one null sink, in a temporary folder,
// stopped by its PID when the browser closes.
import { spawn } from 'node:child_process';
import { access, copyFile, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { repoDir } from './support.mjs';

const requireFromWeb = createRequire(path.join(repoDir, 'web', 'package.json'));

export const browserName = process.env.QUILLMERE_BROWSER ?? 'chromium';
if (!['chromium', 'firefox'].includes(browserName)) {
  throw new Error(`QUILLMERE_BROWSER=${browserName}: not chromium or firefox`);
}
export const inFirefox = browserName === 'firefox';

// What the microphone does: 'fake' grants a made-up device (Chromium plays
// `file` through it, a 16-bit WAV; Firefox its own tone), 'deny' refuses
// every request. `collect` lets collectGarbage() reach the pages.
export async function launchBrowser({ microphone = null, file = null, args = [], collect = false } = {}) {
  return inFirefox ? launchFirefox({ microphone, collect }) : launchChromium({ microphone, file, args });
}

// A full garbage collection in `page`'s process, for a test that looks at
// what was let go. Chromium's DevTools collect on request. A page cannot
// ask Firefox for one, but Firefox's own chrome can ask each content process
// to collect and to cycle-collect, as about:memory's buttons do: the
// driver reaches the chrome where the browser was launched with `collect`.
export async function collectGarbage(page) {
  if (inFirefox) return page.collectGarbage();
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
  } finally {
    await cdp.detach();
  }
}

function launchChromium({ microphone, file, args }) {
  const { chromium } = requireFromWeb('playwright-core');
  const flags = ['--autoplay-policy=no-user-gesture-required', ...args];
  if (microphone) flags.push('--use-fake-device-for-media-stream');
  if (microphone === 'fake') flags.push('--use-fake-ui-for-media-stream');
  if (microphone === 'fake' && file) flags.push(`--use-file-for-fake-audio-capture=${file}`);
  if (microphone === 'deny') flags.push('--deny-permission-prompts');
  return chromium.launch({
    executablePath: process.env.QUILLMERE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: flags,
  });
}

// A PulseAudio daemon in `folder`, its socket and its process.
async function startPulse(folder) {
  const socket = path.join(folder, 'native');
  const script = path.join(folder, 'server.pa');
  await writeFile(
    script,
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
      'load-module module-null-sink sink_name=speakers\nset-default-sink speakers\n',
  );
  const env = {
    ...process.env,
    HOME: folder,
    XDG_RUNTIME_DIR: folder,
    PULSE_RUNTIME_PATH: path.join(folder, 'run'),
    PULSE_STATE_PATH: path.join(folder, 'state'),
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
  };
  const args = [
    '-n',
    '-F',
    script,
    '--daemonize=no',
    '--exit-idle-time=-1',
    '--use-pid-file=no',
    '--disable-shm=1',
    '--realtime=no',
    '--high-priority=no',
  ];
  const daemon = spawn('pulseaudio', args, { env, stdio: 'ignore' });
  // It never leaves by itself (no idle exit): a test that dies before its
  // browser closes stops it on the way out.
  const stop = () => daemon.kill();
  process.once('exit', stop);
  daemon.once('exit', () => process.off('exit', stop));
  const failed = new Promise((resolve) => daemon.once('error', resolve));
  for (let i = 0; i < 400; ++i) {
    if (
      await access(socket).then(
        () => true,
        () => false,
      )
    )
      return { socket, daemon };
    const error = await Promise.race([failed, new Promise((resolve) => setTimeout(resolve, 25, null))]);
    if (error) throw new Error(`pulseaudio did not start: ${error.message} (scripts/install-deps installs it)`);
  }
  daemon.kill();
  throw new Error('pulseaudio made no socket in 10 s');
}

async function launchFirefox({ microphone, collect }) {
  const puppeteer = requireFromWeb('puppeteer-core');
  const folder = await mkdtemp(path.join(os.tmpdir(), 'quillmere-firefox-'));
  const downloads = path.join(folder, 'downloads');
  await mkdir(downloads);
  let pulse = null;
  let browser = null;
  try {
    pulse = await startPulse(folder);
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.QUILLMERE_FIREFOX ?? '/usr/bin/firefox-esr',
      headless: true,
      // The driver may then run script in the browser's own chrome.
      args: collect ? ['--remote-allow-system-access'] : [],
      protocolTimeout: 60_000,
      dumpio: Boolean(process.env.QUILLMERE_FIREFOX_LOG),
      // playwright's default, which the tests' sizes assume.
      defaultViewport: { width: 1280, height: 720 },
      env: { ...process.env, HOME: folder, PULSE_SERVER: `unix:${pulse.socket}` },
      extraPrefsFirefox: {
        // Sound may start without a click, as Chromium's autoplay flag allows.
        'media.autoplay.default': 0,
        'media.autoplay.blocking_policy': 0,
        'media.autoplay.block-webaudio': false,
        // Downloads go straight to the folder, asking nothing.
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        ...(microphone ? { 'media.navigator.streams.fake': true } : {}),
        ...(microphone === 'fake' ? { 'media.navigator.permission.disabled': true } : {}),
        ...(microphone === 'deny' ? { 'permissions.default.microphone': 2 } : {}),
      },
    });
  } catch (error) {
    pulse?.daemon.kill();
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
  const close = async () => {
    try {
      await browser.close();
    } finally {
      pulse.daemon.kill();
      await rm(folder, { recursive: true, force: true });
    }
  };
  const inChrome = async (expression) => {
    const { result } = await browser.connection.send('browsingContext.getTree', { 'moz:scope': 'chrome' });
    const target = { context: result.contexts[0].context };
    const { result: outcome } = await browser.connection.send('script.evaluate', {
      expression,
      target,
      awaitPromise: true,
    });
    if (outcome.type !== 'success') throw new Error(`in Firefox's chrome: ${JSON.stringify(outcome.exceptionDetails)}`);
  };
  const wrap = async (page, viewport) => {
    if (viewport) await page.setViewport(viewport);
    return new FirefoxPage(page, { connection: browser.connection, folder, inChrome: collect ? inChrome : null });
  };
  return {
    newPage: async ({ viewport } = {}) => wrap(await browser.newPage(), viewport),
    newContext: async () => {
      const context = await browser.createBrowserContext();
      return { newPage: async () => wrap(await context.newPage()), close: () => context.close() };
    },
    close,
  };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

// A download as playwright gives it: its name and a copy where asked.
class SavedDownload {
  constructor(file) {
    this.file = file;
  }
  suggestedFilename() {
    return path.basename(this.file);
  }
  saveAs(to) {
    return copyFile(this.file, to);
  }
}

// BiDi sends an argument value by value, each number of an array an object
// of its own: a song's bytes as an array take Firefox minutes to read, its
// page unresponsive meanwhile. A large argument goes over as JSON text
// instead, read in the page.
function bulky(fn, arg) {
  const text = arg === undefined ? '' : JSON.stringify(arg);
  if (text.length < 65536) return [fn, arg];
  return [(source, text) => (0, eval)(`(${source})`)(JSON.parse(text)), fn.toString(), text];
}

// Playwright's waits are for a visible element by default; puppeteer's for
// one that exists.
const kStates = { visible: { visible: true }, hidden: { hidden: true }, attached: {} };

// The calls of playwright's page the tests make, on puppeteer's.
class FirefoxPage {
  #page;
  #folder;
  #connection;
  #inChrome;

  constructor(page, { connection, folder, inChrome }) {
    this.#page = page;
    this.#connection = connection;
    this.#folder = folder;
    this.#inChrome = inChrome;
    this.keyboard = { press: (key) => page.keyboard.press(key) };
  }

  goto(url) {
    return this.#page.goto(url);
  }
  reload() {
    return this.#page.reload();
  }
  close() {
    return this.#page.close();
  }
  evaluate(fn, arg) {
    return this.#page.evaluate(...bulky(fn, arg));
  }
  evaluateHandle(fn, arg) {
    return this.#page.evaluateHandle(...bulky(fn, arg));
  }
  addInitScript(fn, arg) {
    return this.#page.evaluateOnNewDocument(fn, arg);
  }
  // Asked again and again from here: puppeteer's own wait runs a poller in
  // the page, and over BiDi a page it waited in at times stopped answering
  // every later call.
  async waitForFunction(fn, arg, { timeout = 30000, polling = 100 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > end) throw new Error(`waitForFunction: not true within ${timeout} ms: ${fn}`);
      await new Promise((resolve) => setTimeout(resolve, polling));
    }
  }
  waitForTimeout(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }
  // Each content process collects, cycle-collects and collects again (the
  // cycle collector frees DOM objects that only the next collection can
  // then sweep); the requests are sent, not awaited, so a moment is left
  // for them.
  async collectGarbage() {
    if (!this.#inChrome) throw new Error('collectGarbage: launch the browser with { collect: true }');
    for (const topic of ['child-gc-request', 'child-cc-request', 'child-gc-request']) {
      await this.#inChrome(`Services.obs.notifyObservers(null, '${topic}')`);
      await pause(100);
    }
  }
  waitForSelector(selector, { state = 'visible', timeout = 30000 } = {}) {
    return this.#page.waitForSelector(selector, { ...kStates[state], timeout });
  }
  // Firefox sets no viewport while the page is full screen (the call never
  // answers): the page leaves full screen first, as a window resized by
  // hand would.
  async setViewportSize({ width, height }) {
    await this.#page.evaluate(() => document.fullscreenElement && document.exitFullscreen());
    return this.#page.setViewport({ width, height });
  }
  async #element(selector) {
    return this.#page.waitForSelector(selector, { timeout: 30000 });
  }
  async textContent(selector) {
    return (await this.#element(selector)).evaluate((e) => e.textContent);
  }
  locator(selector) {
    return { textContent: () => this.textContent(selector) };
  }
  async getAttribute(selector, name) {
    return (await this.#element(selector)).evaluate((e, name) => e.getAttribute(name), name);
  }
  async isVisible(selector) {
    const element = await this.#page.$(selector);
    return element ? element.evaluate((e) => e.checkVisibility()) : false;
  }
  click(selector) {
    return this.#page.locator(selector).click();
  }
  // As playwright fills a field: the text replaced, then input and change
  // (puppeteer's fill types into a number field and leaves it empty here).
  async fill(selector, value) {
    await (
      await this.#element(selector)
    ).evaluate((e, value) => {
      e.focus();
      e.value = value;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
  async selectOption(selector, value) {
    await this.#element(selector);
    return this.#page.select(selector, value);
  }
  async dispatchEvent(selector, type, { dataTransfer } = {}) {
    const element = await this.#element(selector);
    await element.evaluate(
      (e, type, dataTransfer) =>
        e.dispatchEvent(new DragEvent(type, { dataTransfer, bubbles: true, cancelable: true, composed: true })),
      type,
      dataTransfer,
    );
  }
  // A path, or { name, mimeType, buffer } written to a file of that name.
  async setInputFiles(selector, file) {
    let at = file;
    if (typeof file !== 'string') {
      const dir = await mkdtemp(path.join(this.#folder, 'upload-'));
      at = path.join(dir, file.name);
      await writeFile(at, file.buffer);
    }
    await (await this.#element(selector)).uploadFile(at);
  }
  // A page's errors are its scripts' own, as playwright has them: Firefox
  // also reports a fetch that CORS refused, which the page handles.
  on(event, listener) {
    if (event === 'pageerror') {
      return this.#page.on(event, (error) => /^Cross-Origin Request Blocked/.test(error.message) || listener(error));
    }
    if (event !== 'download') return this.#page.on(event, listener);
    this.#downloadsEnded(listener);
  }
  // Firefox says over BiDi when a download has ended and where it put the
  // file: each of this page's that completed is passed to `listener`, until
  // the call returned is made. (Looking in the download folder instead took
  // a name Firefox was still settling for the file.)
  #downloadsEnded(listener) {
    const context = this.#page.mainFrame()._id;
    const ended = ({ context: from, status, filepath }) => {
      if (from === context && status === 'complete') listener(new SavedDownload(filepath));
    };
    this.#connection.on('browsingContext.downloadEnd', ended);
    return () => this.#connection.off('browsingContext.downloadEnd', ended);
  }
  waitForEvent(event, { timeout = 30000 } = {}) {
    if (event !== 'download') throw new Error(`waitForEvent('${event}') is not wrapped for Firefox`);
    return new Promise((resolve, reject) => {
      const stop = this.#downloadsEnded((download) => {
        stop();
        clearTimeout(timer);
        resolve(download);
      });
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`no download in ${timeout} ms`));
      }, timeout).unref();
    });
  }
}
