// The scan view: start, progress, pause, stop, results and the way home.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { LT, T, setText } from '../locales/lang.js';
import { dialogBox, lightboxAsync, dialogResult, msgbox } from '../component/lightbox.js';
import { LOCATION, convertBytes, isLocationPick, percentText } from './util.js';
import { CARVER_STEP, SCAN_MODE } from './scan_modes.js';
import { state } from './state.js';
import { deviceChangedDialog } from './home.js';
import { announce, pageEvents } from './events.js';

const sizeText = (n) => convertBytes(n, (k) => (LT(k) === 'NoText' ? null : LT(k)));

let paused = false;
let resultDialog = null;
let treeTimer = null;

function animation(on) {
  $('#scan_ani').classList.toggle('playing', on);
}

function setMode(key) {
  setText($('#scan_mode_text'), key);
}

export const isPaused = () => paused;

function setPauseButton(isPaused) {
  paused = isPaused;
  const b = $('#scan_pause');
  b.dataset.stop = isPaused ? '1' : '0';
  b.querySelector('img').src = isPaused ? 'img/scan/suspend.png' : 'img/scan/pause.png';
}

function switchView(page) {
  state.page = page;
  show($('#home'), page === 'home');
  show($('#scan'), page === 'scan');
  document.body.dataset.page = page;
}

function rootTitle(kind, index) {
  const item = state.select_disk || {};
  let title = String(item.name || '');
  let icon = 'img/scan/disk.png';
  if (kind === 'partition') {
    const named = { [LOCATION.RECYCLE]: LT('DL_RECYCLEBIN'), [LOCATION.DESKTOP]: LT('DL_DESKTOP'),
      [LOCATION.FOLDER]: LT('DL_SELDIR'), [LOCATION.WECHAT]: LT('SS_RTWECHAT'), [LOCATION.OFFICE]: LT('SS_RTOFFICE'), [LOCATION.DOWNLOAD]: LT('SS_RTDOWNLOAD') };
    const which = index === LOCATION.RECYCLE ? index : state.select_index;
    if (named[which] !== undefined) {
      title = named[which];
      icon = 'img/scan/recycle.png';
    }
    if (item.noname) title = `${LT('NAT_LOCALDISK')} ${String(item.name || '')}`.trim();
  }
  return { title, icon };
}

function resetStatus() {
  $('#scan_files_sum').textContent = '0';
  $('#scan_files_size').textContent = '0B';
  $('#scan_progress').textContent = `, ${LT('SS_LSPGRE')}: 0.0%`;
  $('#scan_extra_text').textContent = '';
  $('#scan_progress_bar').style.width = '0%';
  state.step = -1;
  state.raw_step = -1;
}

// Starts a scan of a partition (or location) or of a whole disk.
export async function startScan(kind, index) {
  const item = state.select_disk || {};
  if (kind === 'partition' && !item.is_unlocked && item.is_unlocked !== undefined) {
    msgbox(LT('DLG_MDLKED'));
    return;
  }
  if (kind === 'disk' && item.is_unlocked !== undefined && !item.is_unlocked) msgbox(LT('DLG_MPDLKED'));
  show($('#scan_pause'), true);
  setPauseButton(false);
  show($('#scan_stop'), true);
  state.stopped = false;
  state.res_cache_list = [];
  await call('clear_res_cache', [], false);
  if (!(index >= 0)) return;

  state.scan_canceled = false;
  state.scan_kind = kind;
  switchView('scan');
  resetStatus();
  const { title, icon } = rootTitle(kind, index);
  if (treeTimer) clearInterval(treeTimer);
  treeTimer = setInterval(() => announce(pageEvents.treesRedraw), 500);

  await call('disk_resume', []);
  setMode('SS_LQSCAN');
  await call('load_default_tree', [title, icon]);
  announce(pageEvents.scanStarted);
  const found = () => {};
  const progress = (report) => onProgress(report);
  const done = (totals) => onDone(totals);
  let reply;
  if (kind === 'partition') {
    // The key names the picked partition or disk whatever position it has in the program's list now.
    reply = await call('disk_undelete', [item.selindex, item.disk_index, item.part_index, found, progress, done, item.source]);
  } else {
    reply = await call('disk_whole_undelete', [item.disk_index, item.part_index, found, progress, done, item.source]);
  }
  animation(true);
  // A scan that did not start leaves the view with a message instead of a bar that never moves.
  let errmsg = null;
  try { errmsg = reply === undefined ? 'not available' : JSON.parse(String(reply)).errmsg; } catch (e) { errmsg = String(reply); }
  if (errmsg !== 'start undeleting') {
    state.stopped = true;
    endOfScan();
    goHome(false);
    msgbox(String(errmsg));
  }
}

function onProgress(report) {
  if (state.stopped) return;
  requestAnimationFrame(async () => {
    if (state.stopped || !report || !report.progress) return;
    const p = report.progress;
    const pct = percentText(p.percent);
    call('set_toolbar_progress', [Math.trunc(Number(pct))]);
    state.scaned_sum = report.total_num;
    state.scaned_size = Number(report.total_size) || 0;
    const size = sizeText(report.total_size);
    if (isLocationPick(state.select_index) || state.path_filter) {
      let n = await call('sum_of_scaned_files', [], 0);
      // The scan may have ended meanwhile: its totals stand.
      if (state.stopped) return;
      if (!n) n = $('#scan_files_sum').textContent;
      $('#scan_extra_text').textContent = `${LT('SS_LFOUND')}${n}${LT('SS_LFILES')}${LT('APP_COMMA')}`;
    } else {
      $('#scan_extra_text').textContent = '';
    }
    if (p.step === SCAN_MODE.deep) {
      if (state.step !== SCAN_MODE.deep) {
        setMode('SS_LDSCAN');
        showScanTips('quick', true, report.total_num, size);
      }
      if (p.raw_step !== state.raw_step) setMode(p.raw_step === CARVER_STEP.carving ? 'SS_LDSCAN' : 'SS_LDSCPR');
    }
    state.step = p.step;
    state.raw_step = p.raw_step;
    $('#scan_files_sum').textContent = String(report.total_num ?? 0);
    $('#scan_files_size').textContent = size;
    $('#scan_progress_bar').style.width = `${pct}%`;
    const label = p.step === SCAN_MODE.deep && p.raw_step !== CARVER_STEP.carving ? 'SS_LPPGRE' : 'SS_LSPGRE';
    $('#scan_progress').textContent = `, ${LT(label)}: ${pct}%`;
  });
}

// What reading the disk met during the scan, as sentences in the user's
// language; the numbers and the system's error text go in as plain text.
function faultNotes(totals) {
  const notes = [];
  if (!totals) return notes;
  if (totals.disk_gone) notes.push(LT('SC_DISKGONE'));
  const sectors = Number(totals.unreadable_sectors) || 0;
  if (sectors > 0) {
    const error = String(totals.read_error || '');
    const cause = error ? LT('SC_RDERR').replace('{error}', () => error) : '';
    notes.push(LT('SC_BADSECT').replace('{n}', () => String(sectors)).replace('{error}', () => cause));
  }
  return notes;
}

async function onDone(totals) {
  if (state.stopped) return;
  // The scan is over: a progress report still on its way changes nothing.
  state.stopped = true;
  call('set_toolbar_progress', [0]);
  $('#scan_progress_bar').style.width = '0';
  const lost = !!(totals && totals.disk_gone);
  const stopped = !!(totals && totals.stopped);
  const notes = faultNotes(totals);
  // A scan cut short, by its disk or by a stop, keeps the progress it reached.
  if (!lost && !stopped) $('#scan_progress').textContent = `, ${LT('SS_LSPGRE')}: 100%`;
  // A scan that met faults or was stopped never ends as a plain finish.
  setMode(lost ? 'SC_SCLOST' : stopped ? 'SC_SCSTOPPED' : notes.length ? 'SC_SCDONEBAD' : 'SC_SCDONE');
  endOfScan();
  if (state.scan_canceled) return;
  const n = await call('delete_file_count', [], 0);
  const size = Number(totals && totals.total_size) || 0;
  state.scaned_sum = n;
  state.scaned_size = size;
  // Results filed after the last progress report (the journal's) count too:
  // the status line says what the result dialog says.
  $('#scan_files_sum').textContent = String(n ?? 0);
  $('#scan_files_size').textContent = sizeText(size);
  showScanTips(lost ? 'lost' : 'done', true, n, sizeText(size), notes);
}

export function endOfScan() {
  animation(false);
  call('set_toolbar_progress', [0]);
  $('#scan_extra_text').textContent = '';
  $('#scan_progress_bar').style.width = '0%';
  show($('#scan_pause'), false);
  show($('#scan_stop'), false);
  if (treeTimer) {
    clearInterval(treeTimer);
    treeTimer = null;
  }
  announce(pageEvents.scanEnded);
}

export function closeScanTips() {
  if (resultDialog) {
    resultDialog.close();
    resultDialog = null;
  }
  document.body.classList.remove('status_free');
}

// type: 'quick', 'done' or 'lost' (the disk stopped answering); notes: what
// reading the disk met, one paragraph each.
export function showScanTips(type, on, files, size, notes = []) {
  closeScanTips();
  if (!on) return;
  const titles = { quick: 'SC_QSTTT', done: 'SC_ASISD', lost: 'SC_ASLOST' };
  const dlg = dialogBox({
    id: 'dlg_scan_result_tip', width: 720, picture: notes.length ? 'img/tip.png' : 'img/scan/scan-complete.png',
    title: titles[type] || 'SC_ASISD',
    body: [el('div', { class: 'result_numbers' },
      el('div', {}, el('div', { class: 'big', text: String(files ?? 0) }), T('SC_FDFC')),
      el('div', {}, el('div', { class: 'big', text: String(size ?? '') }), T('SC_FDFS'))),
    type === 'quick' ? el('p', { class: 'quick_note' }, T('SC_QSTCTX')) : null,
    ...notes.map((text) => el('p', { class: 'scan_fault warn', text }))],
    buttons: [{ key: 'ok', lid: 'SC_REVN', primary: true }],
  });
  resultDialog = lightboxAsync(dlg);
  resultDialog.onclose = () => {
    resultDialog = null;
    document.body.classList.remove('status_free');
  };
  // The deep scan goes on under the quick-scan tip: its status bar with
  // Pause and Stop stays uncovered and usable.
  if (type === 'quick') {
    document.body.classList.add('status_free');
    dlg.parentElement.style.bottom = `${$('.scan_bottom').offsetHeight}px`;
  }
}

// Pauses or resumes; true when it paused.
export async function togglePause() {
  if ($('#scan_pause').classList.contains('hide')) return false;
  if (!paused) {
    await call('disk_pause', []);
    setPauseButton(true);
    animation(false);
    return true;
  }
  await call('disk_resume', []);
  setPauseButton(false);
  animation(true);
  return false;
}

// Asks the scan to stop until it has; fn(0) when stopped, fn(1) after about 20 s.
export function stop_scan(fn) {
  let ticks = 0;
  let busy = false;
  const timer = setInterval(async () => {
    if (busy) return;
    busy = true;
    ticks += 1;
    await call('disk_stop', []);
    const scanning = await call('is_scanning', [], false);
    busy = false;
    if (!scanning) {
      clearInterval(timer);
      fn(0);
    } else if (ticks >= 200) {
      clearInterval(timer);
      fn(1);
    }
  }, 100);
}

export function waitingStop(then) {
  return new Promise((resolve) => {
    const dlg = lightboxAsync(dialogBox({
      id: 'dlg_wfss', width: 260, picture: 'img/disk_refresh.png', noblink: true,
      body: [el('p', {}, T('SC_SCSTOPING'))],
    }));
    dlg.element.querySelector('button.ok').remove();
    state.scan_canceled = true;
    state.stopped = true;
    stop_scan(async (code) => {
      dlg.close();
      endOfScan();
      closeScanTips();
      if (then) await then(code);
      resolve(code);
    });
  });
}

async function onStopClick() {
  if (await call('is_scanning', [], false)) {
    const dlg = dialogBox({
      id: 'dlg_cancel_scan', width: 479, picture: 'img/scan/scan_stop.png', title: 'SC_SCTSTING',
      body: [el('p', {}, T('SC_SCTSTTIP'))],
      buttons: [{ key: 'ok', lid: 'SC_STNOW', primary: true }, { key: 'cancel', lid: 'SC_STCANCL' }],
    });
    if ((await dialogResult(lightboxAsync(dlg))) === 'ok') await waitingStop(null);
  } else {
    state.stopped = true;
    endOfScan();
  }
}

async function onBackClick() {
  const dlg = dialogBox({
    id: 'dlg_return_confirm', width: 720, picture: 'img/scan/return-home.png', title: 'RC_RDFEXIT',
    body: [el('div', { class: 'result_numbers' },
      el('div', {}, el('div', { class: 'big', text: String(state.scaned_sum ?? 0) }), T('SC_FDFC')),
      el('div', {}, el('div', { class: 'big', text: sizeText(state.scaned_size) }), T('SC_FDFS'))),
    el('p', { class: 'warn' }, T('RC_RDFWARN'))],
    buttons: [{ key: 'return', lid: 'RC_RDFRETN', primary: true }, { key: 'cancel', lid: 'RC_RDFCANC' }],
  });
  if ((await dialogResult(lightboxAsync(dlg))) === 'return') await waitingStop(() => goHome(true));
}

export async function goHome(askDevices = true) {
  announce(pageEvents.listReset);
  await call('return_scan', []);
  switchView('home');
  if (askDevices && (await call('try_device_changed', [], false))) deviceChangedDialog();
}

export function initScan() {
  $('#scan_pause').addEventListener('click', () => togglePause());
  $('#scan_stop').addEventListener('click', () => onStopClick());
  $('#back').addEventListener('click', () => onBackClick());
}
