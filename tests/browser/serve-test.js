// Browser test of larkspur-sim --serve: runs LiveProbe (Java) on the
// simulated board with the live page, opens the page in Debian's headless
// Chromium through puppeteer-core, and checks what a user sees and does.
//   node serve-test.js ROOT CHROMIUM SCREENSHOT JAVA
// Every step has a fixed time-out; the last line is "browser: N passed, M failed".
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [root, chromium, screenshot, java] = process.argv.slice(2);
const STEP_MS = 20000;
let passed = 0;
let failed = 0;

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timed out: ' + what)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

async function step(name, body) {
  try {
    await withTimeout(Promise.resolve().then(body), STEP_MS, name);
    ++passed;
    console.log('ok - ' + name);
    return true;
  } catch (e) {
    ++failed;
    console.log('not ok - ' + name + ': ' + (e && e.message ? e.message : e));
    return false;
  }
}

// Lines a stream has produced, and a wait for one matching a pattern.
function lines(stream) {
  const seen = [];
  const waiters = [];
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', chunk => {
    rest += chunk;
    let nl;
    while ((nl = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      seen.push(line);
      for (const w of waiters.splice(0)) if (!w(line)) waiters.push(w);
    }
  });
  return {
    seen,
    wait(pattern, from = 0) {
      const hit = seen.slice(from).find(l => pattern.test(l));
      if (hit !== undefined) return Promise.resolve(hit);
      return new Promise(resolve => waiters.push(l => (pattern.test(l) ? (resolve(l), true) : false)));
    },
  };
}

function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync('/proc/' + entry + '/stat', 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push({pid: Number(entry), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))});
    } catch (e) { /* gone */ }
  }
  return out;
}

// What the descriptors of a process above `above` lead to.
function descriptors(pid, above = -1) {
  const dir = '/proc/' + pid + '/fd';
  return fs.readdirSync(dir).filter(fd => Number(fd) > above)
    .map(fd => { try { return fs.readlinkSync(dir + '/' + fd); } catch (e) { return ''; } });
}

// larkspur-sim with `args`: its exit status and standard error.
function wrapperRun(args) {
  return new Promise(resolve => {
    const p = spawn(path.join(root, 'build/host/larkspur-sim'), args, {stdio: ['ignore', 'ignore', 'pipe']});
    let text = '';
    p.stderr.on('data', d => { text += d; });
    p.on('exit', code => resolve({code, text}));
  });
}

async function main() {
  const host = path.join(root, 'build/host');
  await step('options the viewer cannot serve are refused before anything starts', async () => {
    const cases = [
      [['--hold', 'true'], 'larkspur-sim: --hold needs --serve\n'],
      [['--memory', '--serve', 'true'],
       'larkspur-sim: --vcd, --stimulus and --serve need device mode (memory mode sees no register access)\n'],
    ];
    for (const [args, message] of cases) {
      const r = await wrapperRun(args);
      if (r.code !== 2 || r.text !== message) throw new Error(args.join(' ') + ': ' + r.code + ' ' + JSON.stringify(r.text));
    }
  });

  await step('names the program writes into the state file reach the page as JSON strings', async () => {
    // The region's layout (sim/observe/live.h): pads at 64, pwm_count at 432, then 48-byte PWM slots from 440:
    // name[12], label[12], flags, reserved, hz, duty.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspur-state-'));
    const viewer = spawn(path.join(host, 'sim/larkspur-sim-serve'),
      ['--state', path.join(dir, 'state'), '--ready', path.join(dir, 'address')], {stdio: 'ignore'});
    try {
      let address = '';
      for (let k = 0; k < 200 && !address; ++k) {
        await new Promise(r => setTimeout(r, 25));
        try { address = fs.readFileSync(path.join(dir, 'address'), 'utf8').trim(); } catch (e) { /* not yet */ }
      }
      const slots = [['EHRPWM0A', 'A"\\\n\x01\x1f'], ['B"\\\t\x7fz\x02yxwvu', 'L\r'], ['NAN', 'INF']];
      const region = Buffer.alloc(48 * slots.length);
      slots.forEach(([name, label], k) => {
        region.write(name, 48 * k, 12, 'latin1');
        region.write(label, 48 * k + 12, 12, 'latin1');
        region.writeUInt32LE(4, 48 * k + 24);  // running
        region.writeDoubleLE(k === 2 ? NaN : 1000, 48 * k + 32);
        region.writeDoubleLE(k === 2 ? Infinity : 0, 48 * k + 40);
      });
      const fd = fs.openSync(path.join(dir, 'state'), 'r+');
      fs.writeSync(fd, region, 0, region.length, 440);
      const count = Buffer.alloc(4);
      count.writeUInt32LE(slots.length);
      fs.writeSync(fd, count, 0, 4, 432);
      fs.closeSync(fd);
      const text = await (await fetch(address.replace(/\/#.*$/, '') + '/api/state')).text();
      const state = JSON.parse(text);  // throws on a bare quote or control character
      const seen = state.pwm.map(o => [o.name, o.label]);
      if (JSON.stringify(seen) !== JSON.stringify(slots)) throw new Error(JSON.stringify(seen));
      // No NaN or infinity in JSON: such values go out as 0.
      if (state.pwm[2].hz !== 0 || state.pwm[2].duty !== 0) throw new Error(JSON.stringify(state.pwm[2]));
      // Every pad still reads 0 (mode 0): no pin carries the first output.
      if (state.reasons[0] !== slots[0][1] + ' runs, but P9_22 is in mode 0 (spi0_sclk): the pin does not carry it')
        throw new Error(JSON.stringify(state.reasons));
    } finally {
      viewer.kill('SIGTERM');
      await new Promise(r => viewer.on('exit', r));
      fs.rmSync(dir, {recursive: true, force: true});
    }
  });

  const wrapper = spawn(path.join(host, 'larkspur-sim'),
    ['--serve=127.0.0.1:0', java, '-Djava.library.path=' + host + ':' + path.join(host, 'sim'),
     '-cp', path.join(root, 'build/java/larkspur.jar') + ':' + path.join(root, 'build/java/larkspur-sim.jar') + ':' +
       path.join(root, 'build/java/browser'), 'LiveProbe'],
    {stdio: ['pipe', 'pipe', 'pipe']});
  const out = lines(wrapper.stdout);
  const err = lines(wrapper.stderr);
  const exited = new Promise(resolve => wrapper.on('exit', code => resolve(code)));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspur-browser-'));
  let browser = null;
  let page = null;
  let url = '';
  let base = '';

  try {
    await step('larkspur-sim prints the page address before the program starts', async () => {
      const line = await err.wait(/^larkspur-sim: watch the board at /);
      url = line.replace(/^larkspur-sim: watch the board at /, '');
      if (!/^http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{32}$/.test(url)) throw new Error('address ' + url);
      base = url.replace(/\/#.*$/, '');
      await out.wait(/ready$/);
    });
    if (!base) return;

    await step('the viewer is no child of the program, which holds none of its descriptors', async () => {
      const kids = children(wrapper.pid);
      const viewer = kids.find(k => k.comm === 'larkspur-sim-se');
      const java = kids.find(k => k.comm === 'java');
      if (!viewer || !java) throw new Error('children of the wrapper: ' + JSON.stringify(kids));
      if (children(java.pid).some(k => k.pid === viewer.pid)) throw new Error('viewer under the program');
      // Its own sockets: the listening one and its connections (0-2 are the test's pipes).
      const sockets = new Set(descriptors(viewer.pid, 2).filter(d => d.startsWith('socket:')));
      const mine = descriptors(java.pid);
      const shared = mine.filter(d => sockets.has(d) || d.startsWith('/dev/shm/larkspur-sim.'));
      if (shared.length) throw new Error('program holds ' + shared.join(', '));
    });

    await step('the state and address files are the user\'s alone (0600 in a 0700 directory)', async () => {
      const viewer = children(wrapper.pid).find(k => k.comm === 'larkspur-sim-se');
      const argv = fs.readFileSync('/proc/' + viewer.pid + '/cmdline', 'utf8').split('\0');
      const state = argv[argv.indexOf('--state') + 1];
      const ready = argv[argv.indexOf('--ready') + 1];
      const modes = [path.dirname(state), state, ready].map(f => {
        const st = fs.statSync(f);
        if (st.uid !== process.getuid()) throw new Error(f + ' belongs to ' + st.uid);
        return f + ' ' + (st.mode & 0o777).toString(8);
      });
      const want = [path.dirname(state) + ' 700', state + ' 600', ready + ' 600'];
      if (path.dirname(ready) !== path.dirname(state) || modes.join() !== want.join()) throw new Error(modes.join(', '));
    });

    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: 'shell',
      userDataDir: path.join(home, 'profile'),
      env: {...process.env, HOME: home},
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync',
             ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
      protocolTimeout: STEP_MS,
    });
    page = await browser.newPage();
    await page.setViewport({width: 1280, height: 800});
    const outside = [];
    page.on('request', r => { if (!r.url().startsWith(base)) outside.push(r.url()); });

    await step('a pin the program drives high shows driven high', async () => {
      await page.goto(url, {waitUntil: 'load', timeout: STEP_MS});
      await page.waitForFunction(() => {
        const p = document.getElementById('pin-P8_12');
        return p && p.dataset.state === 'drive-high' &&
          document.getElementById('label-P8_12').textContent.includes('out high');
      }, {timeout: STEP_MS});
    });

    await step('each pad shows its function in its mode, and the page says why a pin does not follow', async () => {
      await page.waitForFunction(() => document.getElementById('reasons').textContent.includes('P8_45'),
        {timeout: STEP_MS});
      const seen = await page.evaluate(() => ({
        labels: ['P8_12', 'P8_45', 'P8_14', 'P9_19'].map(n =>
          document.getElementById('label-' + n).textContent.replace(/\s+/g, ' ')),
        states: ['P8_45', 'P8_14', 'P9_19'].map(n => {
          const dot = document.getElementById('pin-' + n);
          return dot.dataset.state + (dot.classList.contains('unrouted') ? ' unrouted' : '');
        }),
        title: document.getElementById('label-P8_45').title,
        reasons: [...document.querySelectorAll('#reasons li')].map(li => li.textContent),
      }));
      const want = {
        labels: ['P8_12 GPIO1_12 out high m7', 'P8_45 GPIO2_6 m0 lcd_data0', 'P8_14 GPIO0_26 in high m7 rx off',
                 'P9_19 GPIO0_13 m3 i2c2_scl'],
        // P8_45 floats with its pull off; P8_14 and I2C2's SCL are pulled up.
        states: ['in-low unrouted', 'in-high', 'in-high unrouted'],
        title: 'P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not reach the pin',
        reasons: ['P8_14 has its receiver off (RXACTIVE 0): GPIO0_26 reads 0',
                  'P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not reach the pin',
                  'PWMSS0 A runs, but P9_22 is in mode 7 (gpio0_2): the pin does not carry it',
                  'PWMSS0 A runs, but P9_31 is in mode 0 (mcasp0_aclkx): the pin does not carry it',
                  'PWMSS0 B runs, but P9_21 is in mode 7 (gpio0_3): the pin does not carry it',
                  'PWMSS0 B runs, but P9_29 is in mode 0 (mcasp0_fsx): the pin does not carry it'],
      };
      if (JSON.stringify(seen) !== JSON.stringify(want)) throw new Error(JSON.stringify(seen));
    });

    await step('the PWM output shows its achieved frequency', async () => {
      await page.waitForFunction(() => /PWMSS0 A\s*999\.98 Hz, 50\.0 % high, running/.test(
        document.getElementById('pwm0').textContent), {timeout: STEP_MS});
    });

    await step('a change without the token is refused (403) and reaches no register', async () => {
      const from = out.seen.length;
      const status = await page.evaluate(b => fetch(b + '/api/input?pin=P9_15&level=1', {method: 'POST'})
        .then(r => r.status), base);
      if (status !== 403) throw new Error('status ' + status);
      const wrong = await page.evaluate(b => fetch(b + '/api/ain?channel=0&value=1',
        {method: 'POST', headers: {'X-Larkspur-Token': '0'.repeat(32)}}).then(r => r.status), base);
      if (wrong !== 403) throw new Error('wrong token: status ' + wrong);
      await new Promise(r => setTimeout(r, 300));
      const state = await (await fetch(base + '/api/state')).json();
      if ((state.levels[1] >>> 16) & 1) throw new Error('P9_15 went high');
      if (out.seen.slice(from).some(l => /P9_15 reads high|AIN0 reads 1$/.test(l))) throw new Error('program saw it');
    });

    await step('pressing the input pin on the page makes the program read it high, releasing it low', async () => {
      const from = out.seen.length;
      const box = await (await page.$('#pin-P9_15')).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const down = Date.now();
      await page.mouse.down();
      await out.wait(/^P9_15 reads high$/, from);
      await page.waitForFunction(() => document.getElementById('pin-P9_15').dataset.state === 'in-high',
        {timeout: STEP_MS, polling: 'mutation'});
      console.log('# the page showed the press ' + (Date.now() - down) + ' ms after the mouse went down');
      await page.mouse.up();
      await out.wait(/^P9_15 reads low$/, from);
    });

    await step('a short click is seen by the program too', async () => {
      const from = out.seen.length;
      await page.click('#label-P9_15');
      await out.wait(/^P9_15 reads high$/, from);
      await out.wait(/^P9_15 reads low$/, from);
    });

    await step('setting AIN0 on the page changes the samples the program takes', async () => {
      const from = out.seen.length;
      await page.click('#ain0-value', {clickCount: 3});
      await page.keyboard.type('1.2');  // volts: code 1.2 / 1.8 x 4095 = 2730
      await page.keyboard.press('Tab');
      await out.wait(/^AIN0 reads 2730$/, from);
      await page.waitForFunction(() => /last: (2730 ?)+$/.test(document.getElementById('ain0-samples').textContent) &&
        document.getElementById('ain0-code').textContent === 'V = code 2730' &&
        document.getElementById('ain0-value').value === '1.200', {timeout: STEP_MS});
    });

    await step('the page fits a 1280-pixel-wide window, every panel holding its text', async () => {
      const over = await page.evaluate(() => {
        const bad = [];
        if (document.documentElement.scrollWidth > 1280) bad.push('page ' + document.documentElement.scrollWidth);
        for (const box of document.querySelectorAll('aside section')) {
          const edge = box.getBoundingClientRect().right;
          for (const e of box.querySelectorAll('*'))
            if (e.getBoundingClientRect().right > edge + 0.5) { bad.push(box.querySelector('h2').textContent); break; }
        }
        return bad;
      });
      if (over.length) throw new Error('too wide: ' + over.join(', '));
    });

    await step('a POST without a Content-Length is answered at once (411)', async () => {
      const {port} = new URL(base);
      const answer = await new Promise((resolve, reject) => {
        const socket = require('net').connect(Number(port), '127.0.0.1', () => socket.write(
          'POST /api/input?pin=P9_15&level=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Larkspur-Token: ' + url.split('#')[1] +
          '\r\n\r\n'));
        let text = '';
        socket.on('data', d => { text += d; if (text.includes('\r\n\r\n')) { socket.destroy(); resolve(text); } });
        socket.on('error', reject);
      });
      if (!/^HTTP\/1\.1 411 /.test(answer)) throw new Error(answer.split('\r\n')[0]);
    });

    await step('the timeline shows the pins that changed', async () => {
      await page.waitForFunction(() => {
        const t = document.getElementById('timeline').textContent;
        return t.includes('P8_12') && t.includes('P9_15');
      }, {timeout: STEP_MS});
    });

    await step('every request stays with the viewer', async () => {
      if (outside.length) throw new Error('fetched ' + outside.join(', '));
    });

    await step('screenshot saved', async () => {
      fs.mkdirSync(path.dirname(screenshot), {recursive: true});
      await page.screenshot({path: screenshot, fullPage: true});
    });

    await step('the program exits on its own and the viewer stops with it', async () => {
      wrapper.stdin.end('quit\n');
      const code = await exited;
      if (code !== 0) throw new Error('exit status ' + code);
      const gone = await fetch(base + '/api/state').then(() => false, () => true);
      if (!gone) throw new Error('the viewer still answers');
    });
    await step('--hold keeps the last state on the page until Ctrl-C', async () => {
      const held = spawn(path.join(host, 'larkspur-sim'), ['--serve', '--hold', 'true'], {stdio: ['ignore', 'ignore', 'pipe']});
      const heldErr = lines(held.stderr);
      const done = new Promise(resolve => held.on('exit', (code, signal) => resolve(code !== null ? code : signal)));
      const line = await heldErr.wait(/^larkspur-sim: watch the board at /);
      await heldErr.wait(/^larkspur-sim: the program exited \(status 0\); the page shows its last state until Ctrl-C$/);
      const address = line.replace(/^larkspur-sim: watch the board at /, '');
      await page.goto(address, {waitUntil: 'load', timeout: STEP_MS});
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('exited') &&
        document.getElementById('status').textContent.includes('inputs refused') &&
        document.getElementById('ain0-range').disabled, {timeout: STEP_MS});
      const token = address.split('#')[1];
      const refused = await page.evaluate(t => fetch('/api/input?pin=P9_15&level=1',
        {method: 'POST', headers: {'X-Larkspur-Token': t}}).then(async r => r.status + ' ' + (await r.text()).trim()), token);
      if (refused !== '409 the program has exited: nothing reads inputs any more') throw new Error(refused);
      held.kill('SIGINT');
      const code = await done;
      if (code !== 0) throw new Error('exit ' + code);
      const gone = await fetch(address.replace(/\/#.*$/, '') + '/api/state').then(() => false, () => true);
      if (!gone) throw new Error('the viewer still answers');
    });
    await step('TERM, INT and HUP sent to larkspur-sim --serve reach the program, which it waits for', async () => {
      for (const name of ['TERM', 'INT', 'HUP']) {
        const p = spawn(path.join(host, 'larkspur-sim'),
          ['--serve', 'sh', '-c', 'trap "echo caught; exit 7" ' + name + '; echo ready; while :; do sleep 0.05; done'],
          {stdio: ['ignore', 'pipe', 'ignore']});
        const o = lines(p.stdout);
        const done = new Promise(resolve => p.on('close', (code, signal) => resolve(code !== null ? code : signal)));
        await o.wait(/^ready$/);
        const program = children(p.pid).find(k => k.comm === 'sh');
        p.kill('SIG' + name);
        const code = await done;
        if (code !== 7 || !o.seen.includes('caught')) throw new Error(name + ': exit ' + code + ', ' + o.seen.join('|'));
        let alive = true;
        try { process.kill(program.pid, 0); } catch (e) { alive = false; }
        if (alive) throw new Error(name + ': the program still runs');
      }
    });
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (wrapper.exitCode === null) wrapper.kill('SIGTERM');
    fs.rmSync(home, {recursive: true, force: true});
    console.log('browser: ' + passed + ' passed, ' + failed + ' failed');
  }
}

main().then(() => process.exit(failed ? 1 : 0), e => {
  console.log('not ok - ' + (e && e.stack ? e.stack : e));
  console.log('browser: ' + passed + ' passed, ' + (failed + 1) + ' failed');
  process.exit(1);
});
