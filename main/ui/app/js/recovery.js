// The recovery dialog: choose the output folder, copy the ticked files with
// progress, and tell what was recovered and what was not.
import { $, el, show } from './dom.js';
import { call, cpp } from './native.js';
import { LT, T, setText } from '../locales/lang.js';
import { dialogBox, lightboxAsync, msgbox } from '../component/lightbox.js';
import { convertBytes, LOCATION, mb } from './util.js';
import { state } from './state.js';
import { diskList } from './home.js';
import { isPaused, togglePause } from './scan.js';
import { show_check_files } from './ticks.js';
import { announce, pageEvents } from './events.js';
import { RECOVERY_CODE } from './recovery_codes.js';

const sizeText = (n) => convertBytes(n, (k) => (LT(k) === 'NoText' ? null : LT(k)));

// What the dialog asks of the system, in one place so a test can stand in for it.
export const recoveryHooks = {
  chooseFolder: (caption) => call('dir_selector', [caption], ''),
  openFolder: (target) => call('launch_exec', ['', `explorer.exe "${target}"`], false),
  driveInDisk: (path, diskIndex) => call('is_driver_in_disk', [path, diskIndex], null),
  // Starts the copy; events reach onEvent. Resolves {ok, value} or {ok: false, error}.
  recover: (folder, keys, onEvent) => callReporting('disk_rec_array2', [folder, keys, onEvent]),
};

// The run in progress, followed until the program says it has ended, also
// after its dialog was closed (leaving the program waits for it).
let run = null;
// Whether the last run that ended left files unrecovered; the exit dialog
// then does not call the recovery finished.
let lastRunIncomplete = false;

// The folder the files go to, kept for the next dialog; '' until one is chosen.
let outputFolder = '';

export function setRecoveryFolder(path) {
  outputFolder = path ? String(path) : '';
}

export function lastRecoveryIncomplete() {
  return lastRunIncomplete;
}

export function recoveryRunning() {
  return !!(run && !run.ended);
}

// Stops the run after the file being copied and resolves when the program
// has ended it. Gives up after two minutes without any word from it.
export function abortRecovery() {
  if (!recoveryRunning()) return Promise.resolve();
  call('abort_recovery', []);
  const current = run;
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (current.ended || Date.now() - current.lastEvent > 120000) {
        clearInterval(timer);
        resolve();
      }
    }, 100);
  });
}

// Leaving the program: the file being copied is finished first, so none is
// left cut short; a dialog says so meanwhile.
export async function finishRecoveryBeforeExit() {
  if (!recoveryRunning()) return;
  const wait = lightboxAsync(dialogBox({
    id: 'dlg_wfrec', width: 300, picture: 'img/disk_refresh.png', noblink: true,
    body: [el('p', {}, T('REC_PLSWFRECING'))],
  }));
  wait.element.querySelector('button.ok').remove();
  await abortRecovery();
  wait.close();
}

const driveOf = (p) => {
  const m = /^([A-Za-z]{1,2}):/.exec(String(p || ''));
  return m ? `${m[1].toUpperCase()}:` : '';
};

const trimSlash = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
const isUnder = (p, dir) => p === dir || p.startsWith(dir === '/' ? '/' : `${dir}/`);

// The partitions a scan read: the one chosen, every partition of a scanned
// disk, or every lettered partition for the Recycle Bins (one per volume).
export function scannedPartitions(kind, index, selection, parts) {
  const list = Array.isArray(parts) ? parts : [];
  const sel = selection || {};
  // By the disk's key where the lists carry one: list positions move when disks come and go.
  if (kind === 'disk') return list.filter((p) => (sel.source ? p.disk_source === sel.source : p.disk_index === sel.disk_index));
  if (index === LOCATION.RECYCLE) return list.filter((p) => p.drive);
  return sel.drive ? [sel] : [];
}

// Whether a folder may not take the recovered files: no folder, or one on
// a partition or disk being recovered. The program checks again by device.
export async function outputForbidden(path, { kind, index, selection, parts }, driveInDisk = recoveryHooks.driveInDisk) {
  const p = String(path || '').trim();
  if (!p) return true;
  const targets = scannedPartitions(kind, index, selection, parts);
  const drive = driveOf(p);
  const mounts = (Array.isArray(parts) ? parts : []).map((x) => trimSlash(String(x.mount_point || ''))).filter(Boolean);
  const native = trimSlash(p.replace(/\\/g, '/'));
  for (const t of targets) {
    if (drive && driveOf(t.drive) === drive) return true;
    const mp = trimSlash(String(t.mount_point || ''));
    // A folder on another listed volume mounted inside this one is not on it.
    if (mp && isUnder(native, mp) && !mounts.some((m) => m.length > mp.length && isUnder(m, mp) && isUnder(native, m))) return true;
  }
  if (kind === 'disk' || index === LOCATION.RECYCLE) {
    const disks = new Set(targets.map((t) => t.disk_source || t.disk_index));
    if (kind === 'disk' && selection) disks.add(selection.source || selection.disk_index);
    for (const d of disks) if ((await driveInDisk(p, d)) === true) return true;
  }
  return false;
}

// The folder the browse button opens: the output folder and the recovery
// folder below it, with one separator between them.
export function browseTarget(recPath) {
  const p = String(recPath || '');
  const sep = p.startsWith('/') ? '/' : '\\';
  const joined = `${p}${sep}${LT('NAT_RECPREFIX')}${sep}`;
  const doubled = sep + sep;
  const at = joined.indexOf(doubled);
  return at < 0 ? joined : joined.slice(0, at) + sep + joined.slice(at + 2);
}

function scanContext() {
  const list = diskList();
  return {
    kind: state.scan_kind,
    index: state.select_index,
    selection: state.select_disk,
    parts: list ? list.disks.all_disk : [],
  };
}

// A native call that tells its failure instead of hiding it.
async function callReporting(name, args) {
  try {
    if (typeof cpp[name] !== 'function') throw new Error('no such native');
    return { ok: true, value: await cpp[name](...args) };
  } catch (e) {
    return { ok: false, error: e && e.message ? e.message : String(e) };
  }
}

function parseEvent(ev) {
  if (ev && typeof ev === 'object') return ev;
  try {
    return JSON.parse(String(ev));
  } catch (e) {
    return null;
  }
}

// Recover button.
export async function recoverTicked() {
  const request = await call('get_check_files', [], null);
  const keys = request && Array.isArray(request.data) ? request.data : [];
  if (!keys.length) {
    msgbox(LT('REC_PLSSELFILES'));
    return null;
  }
  return openRecoveryDialog({ data: keys, size: Number(request.size) || 0 });
}

// The dialog's parts, one block per step: 1 choose the folder, 2 the copy
// under way, 3 all recovered, 4 the files that were not.
function recoveryBody(parts) {
  return [
    el('div', { 'data-step': '1', class: 'rec_choose' },
      el('div', {}, T('REV_SEL_DIR')),
      el('div', { class: 'rec_pathline' }, parts.savePath, el('button', { id: 'sel_dir', class: 'com_btn', 'data-key': 'choose' }, T('REV_SEL_DIR'))),
      el('div', { id: 'warn_text', class: 'warn_text' }, parts.warnText)),
    el('div', { 'data-step': '2 4', class: 'rec_copy' },
      el('div', { id: 'rec_tips' }, T('REV_REC_TIPS')),
      el('div', { id: 'rec_prebar_track' }, parts.bar),
      el('div', { id: 'rec_fn', class: 'rec_line' }),
      el('div', { id: 'rec_ttsp', class: 'rec_line' }),
      el('div', { id: 'rec_fno', class: 'rec_line' }),
      el('div', { id: 'rec_sfsp', class: 'rec_line' })),
    el('div', { 'data-step': '3', class: 'rec_done' },
      el('img', { src: 'img/scan/done.png', alt: '' }),
      el('div', { class: 'rec_success' }, T('REV_REC_SUCCESS')),
      el('div', {}, T('REV_REC_TOTALA'), el('span', { id: 'fc_total' }), T('REV_REC_TOTALB'), el('span', { id: 'fs_total' }), T('REV_REC_TOTALC'))),
    el('div', { 'data-step': '4', class: 'rec_failed' }, el('div', { class: 'warn_text' }, T('REC_FAILLIST')), parts.failures),
  ];
}

function recoveryFooter(startBtn) {
  return el('div', { class: 'dlg_footer' },
    el('button', { 'data-step': '1', 'data-key': 'cancel' }, T('REV_CANCEL')),
    el('span', { 'data-step': '1', class: 'footer_start' }, startBtn),
    el('span', { 'data-step': '2 3 4', role: 'button', id: 'rec_browse', class: 'fbtn com_btn', 'data-key': 'browse' }, T('REV_BROWSE')),
    el('button', { 'data-step': '2 3 4', 'data-key': 'close', class: 'primary' }, T('REV_CLOSE')));
}

// Opens the dialog; the view holds what the later steps fill in.
function buildRecoveryDialog() {
  const parts = {
    savePath: el('input', { id: 'save_path', type: 'text', readonly: true }),
    warnText: T('REV_WARN_TIP'),
    // Buttons that act without closing are not footer buttons to the dialog layer.
    startBtn: el('span', { id: 'start_btn', role: 'button', class: 'fbtn primary com_btn button-disable', 'data-key': 'start' }, T('REV_CONFIRM')),
    bar: el('div', { id: 'rec_prebar' }),
    failures: el('ul', { id: 'rec_failures' }),
  };
  const box = dialogBox({ id: 'dlg_ready_rec', width: 583, title: el('span', { id: 'rec_header' }), body: recoveryBody(parts) });
  box.querySelector('.dlg_inner').append(recoveryFooter(parts.startBtn));
  const dlg = lightboxAsync(box);
  return {
    ...parts,
    dlg,
    step: (n) => dlg.element.querySelectorAll('[data-step]').forEach((e) => show(e, e.dataset.step.split(' ').includes(String(n)))),
    header: (key) => setText(dlg.element.querySelector('#rec_header'), key),
  };
}

// The program answers the folder check off the window's thread; meanwhile
// the dialog says it is checking and Start waits. Only the latest check
// decides: an older one that answers late changes nothing. The check
// resolves true when the folder may not take the files.
function folderChecker(view) {
  let checks = 0;
  const enable = (on) => view.startBtn.classList.toggle('button-disable', !on);
  return async (showWarning) => {
    const mine = ++checks;
    enable(false);
    view.dlg.element.dataset.checking = '1';
    if (showWarning) setText(view.warnText, 'REV_CHECKING');
    let forbidden = true;
    try {
      forbidden = await outputForbidden(outputFolder, scanContext());
    } finally {
      if (mine === checks) delete view.dlg.element.dataset.checking;
    }
    if (mine !== checks) return true;
    if (showWarning) setText(view.warnText, forbidden ? 'FBD_RECCPATH' : 'REV_WARN_TIP');
    if (forbidden && !showWarning) view.savePath.value = '';
    enable(!forbidden);
    return forbidden;
  };
}

// One dialog's copy: what it asks for and what the program said of it.
function newCopy(request) {
  return {
    keys: request.data.slice(),
    total: Number(request.size) || 0,
    // Ended once the program has ended it; the dialog's own, also after closing.
    run: { ended: false, lastEvent: Date.now() },
    closed: false,
    pausedByUs: false,
    started: 0,
    doneBytes: 0,
    currentBytes: 0,
    runningTotal: 0,
    outcomes: [],  // per started file: { name, key, ok, error }
    errors: [],
  };
}

function showCounters(copy, view) {
  $('#rec_ttsp').textContent = `${LT('REC_COPYTOTAL')}${LT('APP_COLON')}${mb(copy.runningTotal)}/${mb(copy.total)}`;
  $('#rec_fno').textContent = `${LT('REC_COPYFNUMS')}${LT('APP_COLON')}${copy.started}/${copy.keys.length}`;
  if (copy.total > 0) view.bar.style.width = `${Math.min(100, (copy.runningTotal / copy.total) * 100)}%`;
}

// All recovered: both trees lose their ticks (the category tree keeps its own).
async function showAllDone(copy, view) {
  const classRoot = await call('class_tree_root', [], 0);
  if (classRoot) await call('class_tree_check', [classRoot, 0], 0);
  show_check_files(await call('dir_tree_check_all', [0], 0));
  $('#fc_total').textContent = String(copy.keys.length);
  $('#fs_total').textContent = sizeText(copy.total);
  view.header('REV_REC_DONE');
  view.step(3);
}

// Not all recovered: only the files known to be recovered lose their ticks,
// and the dialog lists what was not.
async function showFailures(copy, view, recovered) {
  const positional = copy.started === copy.keys.length;
  let count = null;
  for (let i = 0; i < copy.outcomes.length; i += 1) {
    const o = copy.outcomes[i];
    const key = o.key !== undefined ? o.key : positional ? copy.keys[i] : undefined;
    if (o.ok && key !== undefined) count = await call('check_file', [key, 0], count);
  }
  if (count !== null) show_check_files(count);
  // The copy is over: the lines say so and count what was recovered,
  // not what was tried. No space keeps its own tip.
  const tips = $('#rec_tips');
  if (!tips.classList.contains('space_left')) setText(tips, 'REC_FAILTIPS');
  $('#rec_fno').textContent = `${LT('REC_RECOVEREDNUMS')}${LT('APP_COLON')}${recovered}/${copy.keys.length}`;
  view.failures.replaceChildren(...copy.errors.map((e) =>
    el('li', {}, el('span', { class: 'fail_name', text: String(e.name || e.file_name || '') }), el('span', { class: 'fail_msg', text: String(e.msg || '') }))));
  view.header('REC_FAILHEAD');
  view.step(4);
}

// The run is over: all recovered, or a list of what was not.
async function finishCopy(copy, view) {
  const recovered = copy.outcomes.filter((o) => o.ok).length;
  const allDone = copy.errors.length === 0 && recovered === copy.keys.length;
  lastRunIncomplete = !allDone;
  if (copy.closed) return;
  if (allDone) await showAllDone(copy, view);
  else await showFailures(copy, view, recovered);
  view.dlg.element.dataset.result = allDone ? 'done' : 'failed';
  announce(pageEvents.resultsChanged);
}

// One event of the program's copy: the counts follow it, and the lines when
// the dialog is still open.
function applyEvent(copy, ev) {
  const open = !copy.closed;
  switch (ev.action) {
    case 'start':
      copy.currentBytes = 0;
      copy.started += 1;
      copy.outcomes.push({ name: ev.name, key: ev.key, ok: false });
      if (open) $('#rec_fn').textContent = String(ev.name ?? '');
      break;
    case 'read':
      copy.currentBytes = Number(ev.recv_total) || 0;
      copy.runningTotal = copy.doneBytes + copy.currentBytes;
      if (open) $('#rec_sfsp').textContent = `${LT('REC_COPYTIP')}${LT('APP_COLON')}${mb(copy.currentBytes)}/${mb(ev.total)}`;
      break;
    case 'done':
      copy.doneBytes += Number(ev.total) || 0;
      copy.runningTotal = copy.doneBytes;
      if (copy.outcomes.length) copy.outcomes[copy.outcomes.length - 1].ok = true;
      if (open) $('#rec_sfsp').textContent = `${LT('REC_COPYTIP')}${LT('APP_COLON')}${mb(ev.total)}/${mb(ev.total)}`;
      break;
    case 'error':
      copy.errors.push(ev);
      if (copy.outcomes.length && Number(ev.code) !== RECOVERY_CODE.no_space) copy.outcomes[copy.outcomes.length - 1].ok = false;
      if (Number(ev.code) === RECOVERY_CODE.no_space && open) {
        const tips = $('#rec_tips');
        setText(tips, 'REC_SPACENLEFT');
        tips.classList.add('space_left');
      }
      break;
    default:
      break;
  }
}

function copyEvents(copy, view) {
  return (raw) => {
    const ev = parseEvent(raw);
    if (!ev || copy.run.ended) return;
    copy.run.lastEvent = Date.now();
    applyEvent(copy, ev);
    if (!copy.closed) showCounters(copy, view);
    // No space ends the run without a finish; so does the finish itself.
    if (ev.action === 'finish' || Number(ev.code) === RECOVERY_CODE.no_space) {
      copy.run.ended = true;
      finishCopy(copy, view);
    }
  };
}

// Why the program would not start the copy, or null when it started.
function refusal(reply) {
  if (!reply.ok) return reply.error;
  try {
    const r = JSON.parse(String(reply.value));
    return Number(r.code) !== RECOVERY_CODE.done ? String(r.msg || r.errmsg || reply.value) : null;
  } catch (e) {
    return null;
  }
}

async function chooseFolder(view, check) {
  const picked = await recoveryHooks.chooseFolder(LT('REC_SELSVPATH'));
  setRecoveryFolder(picked || outputFolder);
  view.savePath.value = outputFolder;
  await check(true);
}

async function startCopy(copy, view, check) {
  if (view.startBtn.classList.contains('button-disable') || run === copy.run) return;
  // The program refuses it too; the page does not even ask.
  if (await check(true)) return;
  if (!isPaused() && (await call('is_scanning', [], false))) copy.pausedByUs = await togglePause();
  if (!outputFolder) return;
  view.header('REV_REC_ING');
  view.step(2);
  showCounters(copy, view);
  run = copy.run;
  const refused = refusal(await recoveryHooks.recover(outputFolder, copy.keys, copyEvents(copy, view)));
  if (refused !== null && !copy.run.ended) {
    copy.run.ended = true;
    copy.errors.push({ name: '', msg: refused });
    finishCopy(copy, view);
  }
}

function wireRecoveryDialog(copy, view, check) {
  view.dlg.oncommand = async (btn) => {
    const key = btn.dataset.key;
    if (key === 'choose') await chooseFolder(view, check);
    else if (key === 'browse') {
      if (outputFolder) recoveryHooks.openFolder(browseTarget(outputFolder));
    } else if (key === 'start') await startCopy(copy, view, check);
  };
  view.dlg.onclose = () => {
    copy.closed = true;
    if (!copy.run.ended) call('abort_recovery', []);
    if (copy.pausedByUs) togglePause();
  };
}

export function openRecoveryDialog(request) {
  const view = buildRecoveryDialog();
  const check = folderChecker(view);
  const copy = newCopy(request);
  view.header('REV_READY_REC');
  view.step(1);
  view.savePath.value = outputFolder;
  if (outputFolder) check(false);
  wireRecoveryDialog(copy, view, check);
  return view.dlg;
}

export function initRecovery() {
  $('#rec_all').addEventListener('click', () => recoverTicked());
}
