// The live page of larkspur-sim --serve: draws the P8 and P9 headers from
// /api/pins, follows /api/events and sends presses and analog levels back
// with the run's token (the address's fragment).
'use strict';

const token = location.hash.slice(1);
let pins = [];
let board = null;
const pinEls = [];    // per pin: {dot, label}
const pressed = new Set();

function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// Changes go out one after the other, so a release never overtakes its press.
let sending = Promise.resolve();
function post(path) {
  sending = sending.then(() => fetch(path, {method: 'POST', headers: {'X-Larkspur-Token': token}}))
    .then(r => { if (!r.ok) r.text().then(t => setStatus('refused: ' + t.trim())); }, () => {});
  return sending;
}

function setStatus(text) { document.getElementById('status').textContent = text; }

function bankOf(p) { return p.bank; }

function isInput(p) {
  return board && !board.exited && p.bank >= 0 && ((board.outputs[p.bank] >>> p.bit) & 1) === 0;
}

function level(p) { return board ? (board.levels[p.bank] >>> p.bit) & 1 : 0; }

function pwmIndex(signal) {
  return board ? board.pwm.findIndex(o => o.name === signal) : -1;
}

function hz(v) { return v >= 1000 ? (v / 1000).toFixed(3) + ' kHz' : v.toFixed(2) + ' Hz'; }

function pwmText(k) {
  const o = board.pwm[k];
  if (!o.clocked) return 'module clock off';
  if (!o.timeBase) return 'time-base clock off';
  if (!o.hz) return 'off, no period set';
  if (!o.upCount) return o.running ? hz(o.hz) + ', duty not modelled, running' : 'no output in this mode';
  return hz(o.hz) + ', ' + o.duty.toFixed(1) + ' % high, ' + (o.running ? 'running' : 'frozen');
}

function press(i, down) {
  const p = pins[i];
  if (down === pressed.has(i)) return;
  if (down) pressed.add(i); else pressed.delete(i);
  pinEls[i].label.classList.toggle('pressed', down);
  pinEls[i].dot.classList.toggle('pressed', down);
  post('/api/input?pin=' + p.name + '&level=' + (down ? 1 : 0));
}

function drawHeaders() {
  for (const port of [8, 9]) {
    const rows = document.querySelector('#P' + port + ' .rows');
    for (let row = 0; row < 23; ++row) {
      for (const side of [0, 1]) {
        const number = row * 2 + 1 + side;
        const i = (port - 8) * 46 + number - 1;
        const p = pins[i];
        const dot = el('div', {class: 'pin ' + p.kind + (number === 1 ? ' first' : ''), id: 'pin-' + p.name,
                               title: p.name + ': ' + p.role});
        const label = el('div', {class: 'label ' + (side ? 'right' : 'left'), id: 'label-' + p.name});
        label.append(el('b', {}, p.name), ' ', el('span', {class: 'role'}, p.role), ' ',
                     el('span', {class: 'state'}), ' ', el('span', {class: 'mode'}));
        pinEls[i] = {dot, label};
        for (const target of [dot, label]) {
          target.addEventListener('pointerdown', e => { if (isInput(p)) { e.preventDefault(); press(i, true); } });
          for (const up of ['pointerup', 'pointerleave', 'pointercancel'])
            target.addEventListener(up, () => press(i, false));
        }
        if (side === 0) rows.append(label, dot); else rows.append(dot, label);
      }
    }
  }
}

// The converter's 12-bit code of a level: 0 V is 0, 1.8 V (VREFP) is 4095.
const FULL_SCALE_VOLTS = 1.8;
function codeOf(volts) { return Math.max(0, Math.min(4095, Math.round(volts / FULL_SCALE_VOLTS * 4095))); }
function voltsOf(code) { return code * FULL_SCALE_VOLTS / 4095; }

function drawAin() {
  const table = document.getElementById('ain');
  for (let a = 0; a < 7; ++a) {
    const p = pins.find(q => q.role === 'AIN' + a);
    const tr = el('tr', {id: 'ain' + a});
    const range = el('input', {type: 'range', min: 0, max: FULL_SCALE_VOLTS, step: 0.001, value: 0, id: 'ain' + a + '-range'});
    const number = el('input', {type: 'number', min: 0, max: FULL_SCALE_VOLTS, step: 0.001, value: 0,
                                id: 'ain' + a + '-value', title: 'volts, 0 to 1.8'});
    const code = el('span', {class: 'code', id: 'ain' + a + '-code'}, 'V = code 0');
    const send = v => {
      const c = codeOf(Math.max(0, Number(v) || 0));
      range.value = voltsOf(c).toFixed(3); number.value = voltsOf(c).toFixed(3); code.textContent = 'V = code ' + c;
      post('/api/ain?channel=' + a + '&value=' + c);
    };
    range.addEventListener('change', () => send(range.value));
    number.addEventListener('change', () => send(number.value));
    tr.append(el('th', {}, 'AIN' + a), el('td', {}, p ? p.name : ''), el('td', {}, ''));
    tr.children[2].append(range, ' ', number, ' ', code);
    const samples = el('tr', {});
    samples.append(el('td', {}, ''), el('td', {class: 'samples', colspan: 2, id: 'ain' + a + '-samples'}, ''));
    table.append(tr, samples);
  }
}

function render() {
  const b = board;
  setStatus((b.exited ? 'the program has exited: last state held, inputs refused (nothing reads them)'
             : b.attached ? 'the program runs' : 'waiting for the program to open /dev/mem')
            + ' · ' + b.accesses + ' register accesses · ' + b.changes + ' level changes'
            + (token ? '' : ' · read-only: the address has no token'));
  pins.forEach((p, i) => {
    const {dot, label} = pinEls[i];
    const mode = b.mux[i];
    const routed = mode === 7 || mode < 0;   // a GPIO line reaches the pin in mode 7 only
    let state = '';
    let cls = 'pin ' + p.kind + (i % 46 === 0 ? ' first' : '');
    if (p.bank >= 0) {
      const out = (b.outputs[p.bank] >>> p.bit) & 1;
      const high = level(p);
      if (!routed) {
        // The pin shows its pull or what drives it from outside; the line's
        // latch and input stay inside the bank.
        cls = 'pin in-' + (high ? 'high' : 'low') + ' unrouted' + (i % 46 === 0 ? ' first' : '');
      } else {
        cls = 'pin ' + (out ? 'drive-' : 'in-') + (high ? 'high' : 'low') + (i % 46 === 0 ? ' first' : '');
        state = (out ? 'out ' : 'in ') + (high ? 'high' : 'low');
      }
      if (!((b.clocks >>> p.bank) & 1)) state += ' (GPIO' + p.bank + ' clock off)';
    }
    // The pad's mux mode and what it routes there ("m0 lcd_data0"); in mode 7
    // the GPIO line the role already names.
    let modeText = mode < 0 ? '' : 'm' + mode + (mode !== 7 && p.modes[mode] ? ' ' + p.modes[mode] : '');
    if (mode === 7 && p.bank >= 0 && !b.rx[i]) modeText += ' rx off';
    const f = p.functions.find(q => q.mode === mode);
    if (f) {
      const k = pwmIndex(f.signal);
      if (k >= 0) {
        const o = b.pwm[k];
        state = o.running && o.hz ? 'PWM ' + hz(o.hz) + (o.upCount ? ' ' + o.duty.toFixed(1) + '%' : '') : 'PWM off';
        if (o.running && o.hz) cls += ' pwm-on';
      }
    }
    if (pressed.has(i)) cls += ' pressed';
    dot.className = cls;
    dot.dataset.state = cls.split(' ')[1];
    label.classList.toggle('pressable', isInput(p));
    dot.classList.toggle('pressable', isInput(p));
    label.querySelector('.state').textContent = state;
    label.querySelector('.mode').textContent = modeText;
    label.title = dot.title = b.why[i] || p.name + ': ' + p.role;
  });
  // The viewer says why pins do not follow their blocks.
  const list = document.getElementById('reasons');
  list.replaceChildren(...(b.reasons.length ? b.reasons.map(r => el('li', {}, r))
                                          : [el('li', {class: 'quiet'}, 'every pin follows its block')]));
  const banks = document.getElementById('banks');
  banks.replaceChildren(el('tr', {}, ''));
  banks.firstChild.append(el('th', {}, 'bank'), el('th', {}, 'clock'), el('th', {}, 'outputs'),
                          el('th', {}, 'levels'));
  for (let k = 0; k < 4; ++k) {
    const on = (b.clocks >>> k) & 1;
    const tr = el('tr', {id: 'bank' + k});
    tr.append(el('td', {}, 'GPIO' + k), el('td', {class: on ? 'on' : 'off'}, on ? 'on' : 'off'),
              el('td', {}, '0x' + (b.outputs[k] >>> 0).toString(16).padStart(8, '0')),
              el('td', {}, '0x' + (b.levels[k] >>> 0).toString(16).padStart(8, '0')));
    banks.append(tr);
  }
  const pwm = document.getElementById('pwm');
  pwm.replaceChildren();
  for (let k = 0; k < b.pwm.length; ++k) {
    const tr = el('tr', {id: 'pwm' + k});
    tr.append(el('th', {}, b.pwm[k].label), el('td', {}, pwmText(k)));
    pwm.append(tr);
  }
  for (let a = 0; a < 7; ++a) {
    const s = b.ain[a];
    document.getElementById('ain' + a + '-samples').textContent =
      s.taken ? s.taken + ' taken, last: ' + s.recent.slice(-3).join(' ') : 'no samples yet';
    for (const part of ['-range', '-value']) document.getElementById('ain' + a + part).disabled = b.exited;
  }
  drawTimeline(b.events);
}

// One row per pin that changed, the newest changes at the right edge.
function drawTimeline(events) {
  const box = document.getElementById('timeline');
  if (!events.length) return;
  const t1 = events[events.length - 1][0];
  const t0 = Math.min(events[0][0], t1 - 1);
  const rows = [];
  for (let k = events.length - 1; k >= 0 && rows.length < 8; --k)
    if (!rows.includes(events[k][1])) rows.push(events[k][1]);
  const width = 300, height = 18;
  const x = t => 2 + (width - 4) * (t - t0) / (t1 - t0);
  box.replaceChildren();
  for (const i of rows) {
    const mine = events.filter(e => e[1] === i);
    let points = [];
    let lvl = 1 - mine[0][2];
    points.push([0, lvl]);
    for (const [t, , l] of mine) { points.push([x(t), lvl], [x(t), l]); lvl = l; }
    points.push([width, lvl]);
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', width); svg.setAttribute('height', height);
    const line = document.createElementNS('http://www.w3.org/2000/svg', 'polyline');
    line.setAttribute('points', points.map(([px, l]) => px.toFixed(1) + ',' + (l ? 3 : height - 3)).join(' '));
    svg.append(line);
    const row = el('div', {class: 'wave'});
    row.append(el('span', {}, pins[i].name.padEnd(6)), svg, el('span', {}, mine.length + ' shown'));
    box.append(row);
  }
  const span = el('p', {class: 'quiet'}, 'the last ' + ((t1 - t0) / 1000).toFixed(1) + ' ms of changes');
  box.append(span);
}

function follow() {
  const source = new EventSource('/api/events');
  source.onmessage = e => { board = JSON.parse(e.data); render(); };
  source.onerror = () => { if (source.readyState === EventSource.CLOSED) setStatus('the viewer has stopped'); };
}

fetch('/api/pins').then(r => r.json()).then(list => {
  pins = list;
  drawHeaders();
  drawAin();
  follow();
});
