// The update check of both editions (the version file and package on the
// product site, or the maker's server), its dialog, and the updater's start.
import { el, show } from './dom.js';
import { call } from './native.js';
import { LT, T, setText } from '../locales/lang.js';
import { lightboxAsync } from '../component/lightbox.js';
import { hasNewVersion, listsVersion } from './util.js';
import { isWebAddress } from './settings.js';
import { api } from './request.js';
import { state } from './state.js';
import { app_vars } from './app_vars.js';
import { menuHooks } from './menu_hooks.js';

export function has_new_version(version, bigChange) {
  return hasNewVersion(version, app_vars.version, bigChange);
}

let updateDlg = null;

function openUpdateDialog() {
  if (updateDlg) return updateDlg;
  const d = {
    logo: el('img', { id: 'update_logo', src: 'img/home/logo_about2_60.png', alt: '' }),
    text: el('div', { id: 'update_text', 'data-lid': 'DLG_UMGETNV' }),
    msg: el('div', { id: 'update_msg' }),
    btns: el('div', { id: 'update_btns', class: 'hide' },
      el('button', { 'data-key': 'ignore' }, T('DLG_SKIPCV')),
      el('button', { 'data-key': 'later' }, T('DLG_URMMLT')),
      el('button', { class: 'primary', 'data-key': 'update' }, T('DLG_UDNOW'))),
  };
  d.ctx = el('div', { id: 'update_ctx', class: 'hide' }, d.msg);
  const dlg = el('div', { id: 'dlg_update', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '469px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }), d.logo, d.text, d.ctx,
      el('div', { class: 'dlg_footer' }, d.btns)));
  d.handle = lightboxAsync(dlg);
  d.handle.onclose = (r) => {
    updateDlg = null;
    if (!(r instanceof Element)) return;
    if (r.dataset.key === 'update') launchUpdater();
    else if (r.dataset.key === 'ignore') call('hash_set', ['ignore-verion', app_vars.new_version || '']);
  };
  updateDlg = d;
  return d;
}

// A dialog text; nothing when no dialog is shown (a silent check).
function say(key) {
  if (updateDlg) setText(updateDlg.text, key);
}

function showNewVersion(silent, heading, fillNotes) {
  const d = silent ? openUpdateDialog() : updateDlg;
  if (!d) return;
  delete d.text.dataset.lid;
  d.text.textContent = heading;
  show(d.ctx);
  show(d.btns);
  d.logo.style.marginTop = '28px';
  d.msg.replaceChildren();
  fillNotes(d.msg);
}

const BLANK_NOTE = '&nbsp;';

// One block per note; a blank note is an empty line, and the note after it
// (and the first one) starts a paragraph in bold.
function listNotes(box, notes) {
  if (!Array.isArray(notes)) return;
  notes.forEach((n, i) => {
    const text = String(n);
    const bold = i === 0 || String(notes[i - 1]) === BLANK_NOTE;
    box.append(el('div', { class: bold ? 'note bold' : 'note', text: text === BLANK_NOTE ? '\u00a0' : text }));
  });
}

// The server's notes are text: each line break becomes a break element.
function textNotes(box, content) {
  String(content || '').split(/\r\n|\n/).forEach((line, i) => {
    if (i > 0) box.append(el('br'));
    box.append(document.createTextNode(line));
  });
}

// Starts the updater with the package address as its one argument and
// leaves; a window whose updater did not start stays open.
export async function launchUpdater() {
  const url = app_vars.update_url;
  if (!isWebAddress(url)) {
    console.warn('update address refused');
    return false;
  }
  if ((await menuHooks.launch(`"update.exe" "${url}"`)) !== true) {
    console.warn('the updater did not start');
    return false;
  }
  menuHooks.closeWindow();
  return true;
}

async function checkInternational(silent) {
  let reply = false;
  await api.query_latest_version((r) => { reply = r; });
  if (!reply || !reply.body) return say('DLG_MGNFAIL');
  const info = await call('parse_xml_version', [String(reply.body)], false);
  if (!info || typeof info !== 'object') return say('DLG_MGNFAIL');
  const version = String(info['Current-Version']);
  if (silent) {
    const skipped = String(await call('hash_get', ['ignore-verion'], ''));
    if (skipped && skipped === version) return undefined;
  }
  if (reply.status !== 200) return say('DLG_MGNFAIL');
  if (!has_new_version(version, false)) return say('DLG_MINEST');
  app_vars.update_url = api.updateFolder() + String(info.Package);
  let found = null;
  await api.query_package_exist(app_vars.update_url, (r) => { found = r; });
  if (!found) return undefined;
  if (found.status !== 200) return say('DLG_MINEST');
  app_vars.new_version = version;
  return showNewVersion(silent, `${LT('DLG_MFNVER')} V${version}!`, (box) => listNotes(box, info['Release-Notes']));
}

async function checkChinese(silent) {
  const reply = await new Promise((resolve) => api.getNewVersion(resolve));
  if (!reply || reply.status_code !== 200) return say('DLG_MGNFAIL');
  const data = reply.data || {};
  const version = data.version ? String(data.version) : '';
  if (!version) return say('DLG_MINEST');
  // The running version is marked bad: replace it at once.
  if (listsVersion(data.defective_version, app_vars.version)) {
    app_vars.update_url = String(data.url || '');
    if (await launchUpdater()) return undefined;
  }
  if (!has_new_version(version, silent)) return say('DLG_MINEST');
  app_vars.update_url = String(data.url || '');
  return showNewVersion(silent, `${LT('DLG_MFNVER')}${version}!`, (box) => textNotes(box, data.update_content));
}

// The update check; the menu's (not silent) shows its dialog at once, the
// silent one only when it finds a new version. Resolves when it has ended.
export async function show_update_dlg(silent) {
  if (!silent) openUpdateDialog();
  if (state.international) await checkInternational(silent);
  else await checkChinese(silent);
}

// The silent check waits until no dialog is shown.
export function startSilentUpdateCheck(done) {
  const timer = setInterval(() => {
    if (document.querySelector('.dlg_layer')) return;
    clearInterval(timer);
    show_update_dlg(true).finally(() => { if (done) done(); });
  }, 800);
}
