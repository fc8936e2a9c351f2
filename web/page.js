// The page's side of the board: runs it in slices paced to the wall clock,
// draws the LCD, the digit and the LEDs, takes the keypad (buttons and
// computer keys) and the touch panel (mouse or finger on the LCD), plays
// the codec's output through an AudioWorklet, shows the serial console, and
// restarts the board with the files the user drops or picks.
//
// window.kuvo is what a script (a test, a benchmark) can read: state,
// message, time, speed, behind, audio, console, findings (the guest errors
// the board saw) and scenario (the checks of the scenario in the page, as
// they end).
'use strict';

const params = new URLSearchParams(location.search);
const kSliceMs = 10;              // virtual time run between two looks at the user
const kDrawMs = 20;               // of virtual time between two pictures
const kMaxLagMs = 100;            // behind the wall clock by more: give up catching up
const kLongPressS = 2;            // the firmware's long press
const kFlatOut = params.get('pace') === 'max';  // as fast as it goes (benchmarks, tests)
const kBudgetMs = kFlatOut ? 40 : 12;           // of wall time a turn of the loop may take
const kKeyCodes = ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'KeyQ', 'KeyW', 'KeyE', 'KeyR',
                   'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyZ', 'KeyX', 'KeyC', 'KeyV'];
const kKeyLabels = '1234QWERASDFZXCV';
// The latch's bit of each segment (lit while 0).
const kSegmentBits = {a: 0x80, b: 0x40, c: 0x20, p: 0x10, d: 0x08, e: 0x04, g: 0x02, f: 0x01};
const kPanelOff = [36, 44, 60];

const kuvo = window.kuvo = {
  state: 'loading', message: '', time: 0, speed: 0, behind: false, console: '', scenario: null, findings: [],
  audio: {state: 'off', rate: 0, sent: 0, played: 0, underruns: 0},
};

const $ = (id) => document.getElementById(id);
const lcd = $('lcd').getContext('2d');
const picture = lcd.createImageData(320, 240);

let M;      // the module
let api;    // its functions
// The files the board boots with, each as its path in the module's file system.
// Relative to the module's working folder (/), so that messages name them as kuvo-run would.
const files = {elf: 'elf/kuvo.elf', kit: 'kit/sounds.bin', wallpaper: 'wallpaper/wallpaper.bmp'};
let wallStart = 0, boardStart = 0;         // pacing: board time = wall time since these
let rateWall = 0, rateBoard = 0, lagged = false;
let drawnAt = -1;
let consoleShown = 0;
let keyDownAt = new Array(16).fill(null);  // board time each key went down (buttons and computer keys)
const keyHeld = new Array(16).fill(0);     // how many of them hold it (a button and a computer key)

// ---- the board ---------------------------------------------------------------

function bind() {
  const f = (name, ret, args) => M.cwrap(name, ret, args);
  api = {
    boot: f('kuvo_boot', 'string', ['string', 'string', 'string']),
    run: f('kuvo_run', 'boolean', ['number']),
    stopped: f('kuvo_stopped', 'string', []),
    time: f('kuvo_time', 'number', []),
    screen: f('kuvo_screen', 'number', []),
    segs: f('kuvo_segs', 'number', []),
    leds: f('kuvo_leds', 'number', []),
    key: f('kuvo_key', null, ['number', 'boolean']),
    touch: f('kuvo_touch', null, ['number', 'number']),
    lift: f('kuvo_lift', null, []),
    calibrate: f('kuvo_calibrate', null, []),
    calibrating: f('kuvo_calibrating', 'boolean', []),
    audio: f('kuvo_audio', 'number', []),
    audioCount: f('kuvo_audio_count', 'number', []),
    audioRate: f('kuvo_audio_rate', 'number', []),
    audioTaken: f('kuvo_audio_taken', null, []),
    console: f('kuvo_console', 'string', ['number']),
    consoleSize: f('kuvo_console_size', 'number', []),
    scenario: f('kuvo_scenario', 'string', ['string']),
    scenarioResult: f('kuvo_scenario_result', 'string', []),
    findings: f('kuvo_findings', 'string', []),
  };
}

function writeFile(path, bytes) {
  const dir = '/' + path.substring(0, path.lastIndexOf('/'));
  if (!M.FS.analyzePath(dir).exists) M.FS.mkdir(dir);
  M.FS.writeFile(path, bytes);
}

// Boots with `files`; the board before goes on when the new one cannot start.
function boot() {
  const error = api.boot(files.elf, files.kit, files.wallpaper);
  if (error) return error;
  wallStart = rateWall = performance.now();
  boardStart = rateBoard = 0;
  drawnAt = -1;
  consoleShown = 0;
  $('console').textContent = '';
  kuvo.console = '';
  kuvo.scenario = null;
  $('scenario').hidden = true;
  kuvo.findings = [];
  $('findings').hidden = true;
  $('checks').textContent = '';
  keyDownAt.fill(null);
  keyHeld.fill(0);
  kuvo.state = 'running';
  return '';
}

function say(text) {
  kuvo.message = text;
  $('message').textContent = text;
}

// ---- your own files --------------------------------------------------------------

const kPictures = /\.(bmp|png|jpe?g|gif|tga|psd|pic|pnm|ppm|pgm|hdr)$/i;
const kSounds = /\.(wav|flac|ogg|aiff?|au|caf|w64)$/i;

// A sound goes beside the scenarios, for their `input FILE`.
function kindOf(name, bytes) {
  if (/\.kuvo$/i.test(name)) return 'scenario';
  if (kSounds.test(name)) return 'sound';
  if (/\.elf$/i.test(name) || (bytes[0] === 0x7f && bytes[1] === 0x45 && bytes[2] === 0x4c && bytes[3] === 0x46)) return 'elf';
  if (kPictures.test(name)) return 'wallpaper';
  if (/\.bin$/i.test(name)) return 'kit';
  return null;
}

// Board files replace their kind and restart the board; a scenario plays on it.
async function takeFiles(list) {
  const scenarios = [];
  const before = Object.assign({}, files);
  let replaced = false;
  for (const file of list) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const kind = kindOf(file.name, bytes);
    if (!kind) {
      say(file.name + ': not a board image (ELF), a kit (.bin), a wallpaper (a picture), a scenario (.kuvo) nor a sound for one');
      return;
    }
    const path = (kind === 'sound' ? 'scenario' : kind) + '/' + file.name;
    writeFile(path, bytes);
    if (kind === 'scenario') scenarios.push(path);
    else if (kind !== 'sound') { files[kind] = path; replaced = true; }
  }
  if (replaced) {
    const error = boot();
    if (error) {
      Object.assign(files, before);
      say(error);
      return;
    }
  }
  say('');
  for (const path of scenarios) startScenario(path);
}

let scenarioWallStart = 0;

function startScenario(path) {
  const error = api.scenario(path);
  if (error) { say(error); return; }
  scenarioWallStart = performance.now();
  kuvo.scenario = null;
  $('checks').textContent = '';
  $('scenario').hidden = false;
  $('scenario-name').textContent = path.substring(path.lastIndexOf('/') + 1);
  showScenario();
}

function showScenario() {
  const result = JSON.parse(api.scenarioResult());
  if (result && result.state !== 'running') {  // how fast the page ran it, drawing and all
    result.wall_s = kuvo.scenario && kuvo.scenario.wall_s || (performance.now() - scenarioWallStart) / 1000;
    result.speed = result.virtual_time_s / result.wall_s;
  }
  kuvo.scenario = result;
  if (!result) return;
  $('scenario-state').textContent = result.state +
      (result.state === 'running' ? '' : ' after ' + result.virtual_time_s.toFixed(2) + ' s of board time');
  const list = $('checks');
  while (list.children.length < result.checks.length) {
    const check = result.checks[list.children.length];
    const item = document.createElement('li');
    item.className = check.ok ? 'ok' : 'failed';
    item.textContent = check.ok ? check.name : check.failure;
    list.appendChild(item);
  }
}

document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  if (api) takeFiles(Array.from(e.dataTransfer.files));
});
$('files').addEventListener('change', (e) => {
  if (api) takeFiles(Array.from(e.target.files));
  e.target.value = '';
});
$('calibrate').addEventListener('click', () => api && api.calibrate());

// ---- keypad and touch panel ------------------------------------------------------

function setKey(k, down) {
  keyHeld[k] = Math.max(0, keyHeld[k] + (down ? 1 : -1));
  const held = keyHeld[k] > 0;
  if (held === (keyDownAt[k] !== null)) return;
  keyDownAt[k] = held ? api.time() : null;
  api.key(k, held);
}

for (let k = 0; k < 16; ++k) {
  const button = document.createElement('button');
  button.id = 'key-' + k;
  button.innerHTML = k + '<small>' + kKeyLabels[k] + '</small>';
  let pressed = false;
  const up = () => { if (pressed) { pressed = false; setKey(k, false); } };
  button.addEventListener('pointerdown', (e) => {
    if (!api || pressed) return;
    button.setPointerCapture(e.pointerId);
    pressed = true;
    setKey(k, true);
  });
  button.addEventListener('pointerup', up);
  button.addEventListener('pointercancel', up);
  button.addEventListener('lostpointercapture', up);
  $('keypad').appendChild(button);
}

const keysDown = new Set();
document.addEventListener('keydown', (e) => {
  const k = kKeyCodes.indexOf(e.code);
  if (k < 0 || !api || e.ctrlKey || e.metaKey || e.altKey) return;
  e.preventDefault();
  if (keysDown.has(k)) return;  // auto-repeat
  keysDown.add(k);
  setKey(k, true);
});
document.addEventListener('keyup', (e) => {
  const k = kKeyCodes.indexOf(e.code);
  if (k < 0 || !keysDown.has(k)) return;
  keysDown.delete(k);
  setKey(k, false);
});
window.addEventListener('blur', () => { for (const k of keysDown) setKey(k, false); keysDown.clear(); });

// The pen at the screen point under the pointer; the panel reaches past the screen.
function penAt(e) {
  const r = e.target.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left - e.target.clientLeft) * 320 / e.target.clientWidth);
  const y = Math.floor((e.clientY - r.top - e.target.clientTop) * 240 / e.target.clientHeight);
  api.touch(Math.max(-320, Math.min(639, x)), Math.max(-240, Math.min(479, y)));
}
let penDown = false;
$('lcd').addEventListener('pointerdown', (e) => {
  if (!api) return;
  e.target.setPointerCapture(e.pointerId);
  penDown = true;
  penAt(e);
});
$('lcd').addEventListener('pointermove', (e) => { if (penDown) penAt(e); });
const penUp = () => { if (penDown) { penDown = false; api.lift(); } };
$('lcd').addEventListener('pointerup', penUp);
$('lcd').addEventListener('pointercancel', penUp);

// ---- sound -------------------------------------------------------------------------

let audio = null;  // {context, node}

async function startSound(rate) {
  try {
    const context = new AudioContext({sampleRate: rate});
    await context.audioWorklet.addModule('audio.js');
    const node = new AudioWorkletNode(context, 'kuvo-line', {numberOfInputs: 0, outputChannelCount: [2]});
    node.port.onmessage = (e) => { kuvo.audio.played = e.data.played; kuvo.audio.underruns = e.data.underruns; };
    node.connect(context.destination);
    await context.resume();
    audio = {context, node};
    kuvo.audio.state = 'on';
    kuvo.audio.rate = rate;
  } catch (e) {
    kuvo.audio.state = 'unavailable: ' + e.message;
  }
}

$('sound').addEventListener('click', async () => {
  if (audio) {
    audio.context.close();
    audio = null;
    kuvo.audio.state = 'off';
    $('sound').textContent = 'Start sound';
    return;
  }
  kuvo.audio.state = 'starting';
  await startSound(api.audioRate() || 15625);
  if (audio) $('sound').textContent = 'Stop sound';
});

// What the codec played since the last turn, to the worklet (or dropped while the sound is off).
function passSound() {
  const count = api.audioCount();
  if (count === 0) return;
  const rate = api.audioRate();
  if (audio && rate !== audio.context.sampleRate) {  // the firmware changed the line's rate
    audio.context.close();
    audio = null;
    startSound(rate);
  }
  if (audio) {
    const samples = new Int16Array(M.HEAP16.buffer, api.audio(), 2 * count);
    const out = new Float32Array(2 * count);
    for (let i = 0; i < out.length; ++i) out[i] = samples[i] / 32768;
    audio.node.port.postMessage(out, [out.buffer]);
    kuvo.audio.sent += count;
  }
  api.audioTaken();
}

// ---- drawing -----------------------------------------------------------------------

function draw(now) {
  const levels = api.screen();
  const px = picture.data;
  if (levels) {
    const src = M.HEAPU8.subarray(levels, levels + 320 * 240);
    for (let i = 0, j = 0; i < src.length; ++i, j += 4) {
      const g = 255 - 17 * src[i];
      px[j] = px[j + 1] = px[j + 2] = g;
      px[j + 3] = 255;
    }
  } else {
    for (let j = 0; j < px.length; j += 4) {
      px[j] = kPanelOff[0]; px[j + 1] = kPanelOff[1]; px[j + 2] = kPanelOff[2]; px[j + 3] = 255;
    }
  }
  lcd.putImageData(picture, 0, 0);
  const segs = api.segs();
  for (const rect of document.querySelectorAll('#digit rect')) {
    rect.classList.toggle('lit', (segs & kSegmentBits[rect.dataset.seg]) === 0);
  }
  const leds = api.leds();
  $('led-left').classList.toggle('lit', (leds & 1) !== 0);
  $('led-right').classList.toggle('lit', (leds & 2) !== 0);
  for (let k = 0; k < 16; ++k) {
    const button = $('key-' + k);
    const at = keyDownAt[k];
    button.classList.toggle('down', at !== null);
    const share = at === null ? 0 : Math.min(1, (now - at) / kLongPressS);
    button.style.background = at === null ? '' :
        'linear-gradient(to top, #8a94b8 ' + (100 * share) + '%, #6a7490 ' + (100 * share) + '%)';
  }
}

function showConsole() {
  const size = api.consoleSize();
  if (size <= consoleShown) return;
  const text = api.console(consoleShown);
  consoleShown = size;
  kuvo.console += text;
  const pre = $('console');
  pre.textContent += text;
  pre.scrollTop = pre.scrollHeight;
}

// The guest errors and unimplemented features the models reported, as the runner tells them.
function showFindings() {
  kuvo.findings = JSON.parse(api.findings());
  $('findings').hidden = kuvo.findings.length === 0;
  const list = $('finding-list');
  while (list.children.length > kuvo.findings.length) list.lastChild.remove();
  kuvo.findings.forEach((line, i) => {
    if (i === list.children.length) list.appendChild(document.createElement('li'));
    list.children[i].textContent = line;
  });
}

function showStatus(now) {
  const sound = kuvo.audio.state === 'on'
      ? 'sound on (' + kuvo.audio.rate + ' frames/s' + (kuvo.audio.underruns ? ', ' + kuvo.audio.underruns + ' gaps' : '') + ')'
      : 'sound ' + kuvo.audio.state + (kuvo.audio.state === 'off' ? ' (Start sound)' : '');
  let line = now.toFixed(2) + ' s   x' + kuvo.speed.toFixed(2) + ' real time   ' + sound;
  if (kuvo.state === 'stopped') line += '   stopped: ' + api.stopped();
  else if (api.calibrating()) line += '   calibrating the touch panel...';
  if (kuvo.behind) line += '   this tab cannot keep real time: the board runs slower and the sound breaks up';
  $('status').textContent = line;
  $('status').classList.toggle('behind', kuvo.behind);
}

// ---- the loop ----------------------------------------------------------------------

function turn() {
  const wall = performance.now();
  if (kuvo.state === 'running') {
    let now = api.time();
    const target = boardStart + (wall - wallStart) / 1000;
    if (!kFlatOut && target - now > kMaxLagMs / 1000) {  // slower than real time: no catching up
      lagged = true;
      wallStart = wall;
      boardStart = now;
    }
    while ((kFlatOut || now < boardStart + (performance.now() - wallStart) / 1000) &&
           performance.now() - wall < kBudgetMs) {
      if (!api.run(kSliceMs)) { kuvo.state = 'stopped'; showFindings(); break; }
      now = api.time();
    }
    kuvo.time = now;
    if (wall - rateWall >= 1000) {
      kuvo.speed = (now - rateBoard) / ((wall - rateWall) / 1000);
      kuvo.behind = lagged;
      lagged = false;
      rateWall = wall;
      rateBoard = now;
      showFindings();
    }
    passSound();
    showConsole();
    if (!$('scenario').hidden) showScenario();
    if (drawnAt < 0 || now >= drawnAt + kDrawMs / 1000 || kuvo.state !== 'running') {
      draw(now);
      drawnAt = now;
    }
  }
  showStatus(kuvo.time);
  if (kFlatOut) yieldThen(turn);
  else setTimeout(turn, 4);
}

// Runs `fn` once the page has handled what is waiting, without setTimeout's
// 4 ms floor between nested calls.
const yieldChannel = new MessageChannel();
let yielded = null;
yieldChannel.port1.onmessage = () => yielded();
function yieldThen(fn) {
  yielded = fn;
  yieldChannel.port2.postMessage(null);
}

// ---- start -------------------------------------------------------------------------

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
  return new Uint8Array(await response.arrayBuffer());
}

async function start() {
  M = await createBoard();
  bind();
  const [elf, kit, wallpaper] = await Promise.all(['kuvo.elf', 'sounds.bin', 'wallpaper.bmp'].map(fetchBytes));
  writeFile(files.elf, elf);
  writeFile(files.kit, kit);
  writeFile(files.wallpaper, wallpaper);
  const error = boot();
  if (error) { kuvo.state = 'error'; say(error); return; }
  const scenario = params.get('scenario');
  if (scenario) {
    const name = scenario.substring(scenario.lastIndexOf('/') + 1) || 'scenario.kuvo';
    writeFile('scenario/' + name, await fetchBytes(scenario));
    startScenario('scenario/' + name);
  }
  turn();
}

start().catch((e) => { kuvo.state = 'error'; say(String(e.message || e)); });
