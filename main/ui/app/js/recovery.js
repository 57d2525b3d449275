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

export function openRecoveryDialog(request) {
  const keys = request.data.slice();
  const total = Number(request.size) || 0;
  const step = (n) => dlg.element.querySelectorAll('[data-step]').forEach((e) => show(e, e.dataset.step.split(' ').includes(String(n))));

  const savePath = el('input', { id: 'save_path', type: 'text', readonly: true });
  const warnText = T('REV_WARN_TIP');
  const warn = el('div', { id: 'warn_text', class: 'warn_text' }, warnText);
  // Buttons that act without closing are not footer buttons to the dialog layer.
  const startBtn = el('span', { id: 'start_btn', role: 'button', class: 'fbtn primary com_btn button-disable', 'data-key': 'start' }, T('REV_CONFIRM'));
  const bar = el('div', { id: 'rec_prebar' });
  const failures = el('ul', { id: 'rec_failures' });
  const body = [
    el('div', { 'data-step': '1', class: 'rec_choose' },
      el('div', {}, T('REV_SEL_DIR')),
      el('div', { class: 'rec_pathline' }, savePath, el('button', { id: 'sel_dir', class: 'com_btn', 'data-key': 'choose' }, T('REV_SEL_DIR'))),
      warn),
    el('div', { 'data-step': '2 4', class: 'rec_copy' },
      el('div', { id: 'rec_tips' }, T('REV_REC_TIPS')),
      el('div', { id: 'rec_prebar_track' }, bar),
      el('div', { id: 'rec_fn', class: 'rec_line' }),
      el('div', { id: 'rec_ttsp', class: 'rec_line' }),
      el('div', { id: 'rec_fno', class: 'rec_line' }),
      el('div', { id: 'rec_sfsp', class: 'rec_line' })),
    el('div', { 'data-step': '3', class: 'rec_done' },
      el('img', { src: 'img/scan/done.png', alt: '' }),
      el('div', { class: 'rec_success' }, T('REV_REC_SUCCESS')),
      el('div', {}, T('REV_REC_TOTALA'), el('span', { id: 'fc_total' }), T('REV_REC_TOTALB'), el('span', { id: 'fs_total' }), T('REV_REC_TOTALC'))),
    el('div', { 'data-step': '4', class: 'rec_failed' }, el('div', { class: 'warn_text' }, T('REC_FAILLIST')), failures),
  ];
  const box = dialogBox({ id: 'dlg_ready_rec', width: 583, title: el('span', { id: 'rec_header' }), body });
  const footer = el('div', { class: 'dlg_footer' },
    el('button', { 'data-step': '1', 'data-key': 'cancel' }, T('REV_CANCEL')),
    el('span', { 'data-step': '1', class: 'footer_start' }, startBtn),
    el('span', { 'data-step': '2 3 4', role: 'button', id: 'rec_browse', class: 'fbtn com_btn', 'data-key': 'browse' }, T('REV_BROWSE')),
    el('button', { 'data-step': '2 3 4', 'data-key': 'close', class: 'primary' }, T('REV_CLOSE')));
  box.querySelector('.dlg_inner').append(footer);
  const dlg = lightboxAsync(box);
  const header = (key) => setText(dlg.element.querySelector('#rec_header'), key);

  let pausedByUs = false;
  let closed = false;
  let started = 0;
  let doneBytes = 0;
  let currentBytes = 0;
  let runningTotal = 0;
  const outcomes = [];  // per started file: { name, key, ok, error }
  const errors = [];

  const enable = (on) => startBtn.classList.toggle('button-disable', !on);
  // The program answers the folder check off the window's thread; meanwhile
  // the dialog says it is checking and Start waits. Only the latest check
  // decides: an older one that answers late changes nothing.
  let checks = 0;
  const check = async (showWarning) => {
    const mine = ++checks;
    enable(false);
    dlg.element.dataset.checking = '1';
    if (showWarning) setText(warnText, 'REV_CHECKING');
    let forbidden = true;
    try {
      forbidden = await outputForbidden(Window.rec_path, scanContext());
    } finally {
      if (mine === checks) delete dlg.element.dataset.checking;
    }
    if (mine !== checks) return true;
    if (showWarning) setText(warnText, forbidden ? 'FBD_RECCPATH' : 'REV_WARN_TIP');
    if (forbidden && !showWarning) savePath.value = '';
    enable(!forbidden);
    return forbidden;
  };

  header('REV_READY_REC');
  step(1);
  savePath.value = Window.rec_path || '';
  if (Window.rec_path) check(false);

  const counters = () => {
    $('#rec_ttsp').textContent = `${LT('REC_COPYTOTAL')}${LT('APP_COLON')}${mb(runningTotal)}/${mb(total)}`;
    $('#rec_fno').textContent = `${LT('REC_COPYFNUMS')}${LT('APP_COLON')}${started}/${keys.length}`;
    if (total > 0) bar.style.width = `${Math.min(100, (runningTotal / total) * 100)}%`;
  };

  // The run is over: all recovered, or a list of what was not.
  const finish = async () => {
    const ok = outcomes.filter((o) => o.ok);
    const allDone = errors.length === 0 && ok.length === keys.length;
    lastRunIncomplete = !allDone;
    if (closed) return;
    if (allDone) {
      // Both trees lose their ticks: the category tree keeps its own.
      const classRoot = await call('class_tree_root', [], 0);
      if (classRoot) await call('class_tree_check', [classRoot, 0], 0);
      show_check_files(await call('dir_tree_check_all', [0], 0));
      $('#fc_total').textContent = String(keys.length);
      $('#fs_total').textContent = sizeText(total);
      header('REV_REC_DONE');
      step(3);
    } else {
      // Only the files known to be recovered lose their ticks.
      const positional = started === keys.length;
      let count = null;
      for (let i = 0; i < outcomes.length; i += 1) {
        const o = outcomes[i];
        const key = o.key !== undefined ? o.key : positional ? keys[i] : undefined;
        if (o.ok && key !== undefined) count = await call('check_file', [key, 0], count);
      }
      if (count !== null) show_check_files(count);
      // The copy is over: the lines say so and count what was recovered,
      // not what was tried. No space keeps its own tip.
      const tips = $('#rec_tips');
      if (!tips.classList.contains('space_left')) setText(tips, 'REC_FAILTIPS');
      $('#rec_fno').textContent = `${LT('REC_RECOVEREDNUMS')}${LT('APP_COLON')}${ok.length}/${keys.length}`;
      failures.replaceChildren(...errors.map((e) =>
        el('li', {}, el('span', { class: 'fail_name', text: String(e.name || e.file_name || '') }), el('span', { class: 'fail_msg', text: String(e.msg || '') }))));
      header('REC_FAILHEAD');
      step(4);
    }
    dlg.element.dataset.result = allDone ? 'done' : 'failed';
    announce(pageEvents.resultsChanged);
  };

  const onEvent = (raw) => {
    const ev = parseEvent(raw);
    const current = myRun;
    if (!ev || current.ended) return;
    current.lastEvent = Date.now();
    switch (ev.action) {
      case 'start':
        currentBytes = 0;
        started += 1;
        outcomes.push({ name: ev.name, key: ev.key, ok: false });
        if (!closed) $('#rec_fn').textContent = String(ev.name ?? '');
        break;
      case 'read':
        currentBytes = Number(ev.recv_total) || 0;
        runningTotal = doneBytes + currentBytes;
        if (!closed) $('#rec_sfsp').textContent = `${LT('REC_COPYTIP')}${LT('APP_COLON')}${mb(currentBytes)}/${mb(ev.total)}`;
        break;
      case 'done':
        doneBytes += Number(ev.total) || 0;
        runningTotal = doneBytes;
        if (outcomes.length) outcomes[outcomes.length - 1].ok = true;
        if (!closed) $('#rec_sfsp').textContent = `${LT('REC_COPYTIP')}${LT('APP_COLON')}${mb(ev.total)}/${mb(ev.total)}`;
        break;
      case 'error':
        errors.push(ev);
        if (outcomes.length && Number(ev.code) !== RECOVERY_CODE.no_space) outcomes[outcomes.length - 1].ok = false;
        if (Number(ev.code) === RECOVERY_CODE.no_space && !closed) {
          const tips = $('#rec_tips');
          setText(tips, 'REC_SPACENLEFT');
          tips.classList.add('space_left');
        }
        break;
      default:
        break;
    }
    if (!closed) counters();
    // No space ends the run without a finish; so does the finish itself.
    if (ev.action === 'finish' || Number(ev.code) === RECOVERY_CODE.no_space) {
      current.ended = true;
      finish();
    }
  };
  const myRun = { ended: false, lastEvent: Date.now() };

  dlg.oncommand = async (btn) => {
    const key = btn.dataset.key;
    if (key === 'choose') {
      const picked = await recoveryHooks.chooseFolder(LT('REC_SELSVPATH'));
      const path = picked ? String(picked) : Window.rec_path || '';
      if (path) {
        savePath.value = path;
        Window.rec_path = path;
      } else {
        Window.rec_path = '';
        savePath.value = '';
      }
      await check(true);
    } else if (key === 'browse') {
      if (Window.rec_path) recoveryHooks.openFolder(browseTarget(Window.rec_path));
    } else if (key === 'start') {
      if (startBtn.classList.contains('button-disable') || run === myRun) return;
      // The program refuses it too; the page does not even ask.
      if (await check(true)) return;
      if (!isPaused() && (await call('is_scanning', [], false))) pausedByUs = await togglePause();
      if (!Window.rec_path) return;
      header('REV_REC_ING');
      step(2);
      counters();
      run = myRun;
      const reply = await recoveryHooks.recover(Window.rec_path, keys, onEvent);
      let refused = reply.ok ? null : reply.error;
      if (reply.ok) {
        try {
          const r = JSON.parse(String(reply.value));
          if (Number(r.code) !== RECOVERY_CODE.done) refused = String(r.msg || r.errmsg || reply.value);
        } catch (e) {
          refused = null;
        }
      }
      if (refused !== null && !myRun.ended) {
        myRun.ended = true;
        errors.push({ name: '', msg: refused });
        finish();
      }
    }
  };
  dlg.onclose = () => {
    closed = true;
    if (!myRun.ended) call('abort_recovery', []);
    if (pausedByUs) togglePause();
  };
  return dlg;
}

export function initRecovery() {
  Window.rec_path = Window.rec_path || '';
  $('#rec_all').addEventListener('click', () => recoverTicked());
}
