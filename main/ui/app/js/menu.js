// The program menu and its dialogs: help links, language choice, the
// update check, feedback, the contact dialog and about.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { Lang, LT, T, currentLanguage, setLanguage, setText } from '../locales/lang.js';
import { lightboxAsync, msgbox } from '../component/lightbox.js';
import { hasNewVersion, isValidEmail, listsVersion } from './util.js';
import { isWebAddress, pageSettings } from './settings.js';
import { api } from './request.js';
import { state } from './state.js';
import { diskList } from './home.js';
import { titleText, updateTitle } from './ui/window.js';

export const app_vars = { version: '', update_url: '', new_version: '' };

// What the menu asks of the system, in one place so a test can stand in for it.
export const menuHooks = {
  launch: (commandLine) => call('launch_exec', ['', commandLine], false),
  wechatPath: () => call('get_wechat_path', [], ''),
  testCrash: () => call('test_crash', []),
  closeWindow: () => Window.this.close(),
};

// A web address in the default browser; the app's own view never leaves its pages.
export async function openLink(url) {
  if (!isWebAddress(url)) {
    console.warn('link refused: not a web address');
    return false;
  }
  return (await menuHooks.launch(`explorer.exe "${url}"`)) === true;
}

// ---- menu ----

function menuItems() {
  const intl = state.international;
  return [
    { id: 'help', lid: 'MN_OLHELP', img: 'img/mi_guide.png' },
    intl && { id: 'faq', lid: 'MN_OLFAQ', img: 'img/mi_faq.png' },
    { id: 'feedback', lid: 'MN_FEEDBACK', img: 'img/mi_feedback.png' },
    intl && { id: 'langsel', lid: 'MN_LANGSEL', img: 'img/mi_lang.png' },
    state.in_debug && { id: 'test', text: 'Trigger Crash', img: 'img/mi_lang.png' },
    { id: 'update', lid: 'MN_CHKUPD', img: 'img/mi_checkupdate.png' },
    { id: 'about', lid: 'MN_ABOUT', img: 'img/mi_about.png' },
  ].filter(Boolean);
}

async function runMenuItem(id) {
  const s = await pageSettings();
  switch (id) {
    case 'help': return openLink(state.international ? s.guide_url : s.tutorial_url);
    case 'faq': return openLink(s.faq_url);
    case 'feedback': return state.international ? feedbackForm() : contactDialog();
    case 'langsel': return langDialog();
    case 'test': return menuHooks.testCrash();
    case 'update': return show_update_dlg(false);
    case 'about': return aboutDialog();
    default: return undefined;
  }
}

function closeMenu() {
  const m = document.getElementById('helpmenu');
  if (m) m.remove();
}

export function showMenu() {
  closeMenu();
  const button = $('#menu');
  const menu = el('ul', { id: 'helpmenu', class: 'popup_menu' }, menuItems().map((item) =>
    el('li', { 'data-id': item.id }, el('img', { src: item.img, alt: '' }), item.lid ? T(item.lid) : el('span', { text: item.text }))));
  menu.addEventListener('click', (e) => {
    const li = e.target instanceof Element ? e.target.closest('li') : null;
    if (!li) return;
    closeMenu();
    runMenuItem(li.dataset.id);
  });
  document.body.append(menu);
  // Below the button, kept inside the window.
  const r = button.getBoundingClientRect();
  menu.style.top = `${r.bottom}px`;
  menu.style.left = `${Math.max(0, Math.min(r.left, window.innerWidth - menu.offsetWidth - 4))}px`;
  return menu;
}

// ---- language ----

export async function set_lang(id) {
  if (state.page === 'scan') {
    msgbox(LT('LANG_CHERR'));
    return false;
  }
  // The native names the language now current: an id it has no table for is refused.
  const now = await call('set_locale', [id], id);
  setLanguage(typeof now === 'string' && now ? now : id);
  updateTitle();
  const list = diskList();
  if (list) list.render();
  return true;
}

export function langDialog() {
  const current = currentLanguage();
  const items = el('div', { id: 'lang_item' }, (Lang.list || []).map((l) =>
    el('label', { class: 'lang_option' },
      el('input', { type: 'radio', name: 'lang', lang: String(l.id), checked: String(l.id) === current }),
      el('span', { text: String(l.name) }))));
  const dlg = el('div', { id: 'dlg_langsel', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '600px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('div', { class: 'dlg_header' }, T('DLS_LANG')),
      el('div', { class: 'dlg_body' }, el('p', {}, T('DLS_PLSSL')), items),
      el('div', { class: 'dlg_footer' },
        el('button', { class: 'primary', 'data-key': 'ok' }, T('DLS_CONFIRM')),
        el('button', { 'data-key': 'cancel' }, T('DLS_CANCEL')))));
  const handle = lightboxAsync(dlg);
  handle.onclose = (r) => {
    if (!(r instanceof Element) || r.dataset.key !== 'ok') return;
    const checked = items.querySelector('input:checked');
    if (checked) set_lang(checked.getAttribute('lang'));
  };
  return handle;
}

// ---- update ----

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

// ---- feedback, contact, about ----

export function feedbackForm() {
  const email = el('input', { type: 'text', id: 'fb_email', maxlength: '254', placeholder: LT('DFB_EMAILPH') });
  const content = el('textarea', { id: 'fb_content', rows: '8', placeholder: LT('DFB_DETAILPH') });
  const emailError = el('span', { id: 'email_error', class: 'fb_error hide' },
    el('img', { src: 'img/scan/warning.png', alt: '' }), T('DFB_EMAILERR'));
  const contentError = el('span', { id: 'content_error', class: 'fb_error hide' }, T('DFB_DETAILERR'));
  const dlg = el('div', { id: 'dlg_feedback', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '583px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('div', { class: 'dlg_header' }, T('DFB_FEEDBACK')),
      el('div', { class: 'dlg_body' },
        el('p', {}, T('DFB_SUSMSG')),
        el('div', { class: 'fb_label' }, '*', T('DFB_EMAIL'), '：', emailError), email,
        el('div', { class: 'fb_label' }, '*', T('DFB_DETAIL'), '：', contentError), content),
      el('div', { class: 'dlg_footer' },
        el('label', { class: 'fb_attach' }, el('input', { type: 'checkbox', checked: true }), T('DFB_UPLATTM')),
        el('button', { class: 'primary', id: 'fb_submit', 'data-key': 'submit' }, T('DFB_SUBMIT')))));
  const handle = lightboxAsync(dlg);
  let sending = false;
  const submit = () => {
    const address = email.value.trim();
    const text = content.value.trim();
    email.value = address;
    content.value = text;
    show(emailError, false);
    show(contentError, false);
    if (!isValidEmail(address)) return show(emailError, true);
    if (text.length <= 2) return show(contentError, true);
    if (sending) return undefined;
    sending = true;
    return api.submit_feedback(address, text, '', (reply) => {
      sending = false;
      if (reply && reply.status_code === 200) handle.close();
    });
  };
  // Submit keeps the form until the server has taken it.
  handle.onbeforeclose = (button) => {
    if (button.dataset.key !== 'submit') return false;
    submit();
    return true;
  };
  return handle;
}

async function consult() {
  const s = await pageSettings();
  const path = String((await menuHooks.wechatPath()) || '');
  const account = String(s.service_account_id || '');
  // Each part goes in as one quoted argument and must not close its quotes.
  if (path && !/["\u0000-\u001f]/.test(path) && /^[^\s"\\]*$/.test(account)) {
    const link = `weixin://jumptokfchat/?kfid=${account}&scene=50&ext_params=refkey%3D`;
    if ((await menuHooks.launch(`"${path}" "${link}"`)) === true) return;
  }
  await openLink(s.web_service_url);
}

export function contactDialog() {
  const dlg = el('div', { id: 'dlg_recall', class: 'dialog contact' },
    el('div', { class: 'dlg_inner', style: { width: '300px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('img', { class: 'qrcode', src: 'img/home/serviceqrcode.png', alt: '', style: { width: '180px' } }),
      el('p', {}, T('CM_TIPS')),
      el('button', { id: 'btn_consult', class: 'primary com_btn' }, T('BN_SCM'))));
  const handle = lightboxAsync(dlg);
  handle.oncommand = (e) => { if (e.id === 'btn_consult') consult(); };
  return handle;
}

export async function aboutDialog() {
  const s = await pageSettings();
  const site = String(s.maker_site_url || '');
  const dlg = el('div', { id: 'dlg_about', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '598px', height: '386px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('img', { class: 'about_logo', src: 'img/home/logo_about2_120.png', alt: '' }),
      el('div', { class: 'about_title', text: titleText() }),
      el('div', { class: 'about_version', text: `${LT('AB_CRVERSION')} v${app_vars.version}` }),
      el('div', { class: 'about_notice', text: String(s.maker_notice || '') }),
      state.international ? null : el('div', { id: 'offical_website', class: 'com_btn', text: site })));
  const handle = lightboxAsync(dlg);
  handle.oncommand = (e) => { if (e.id === 'offical_website') openLink(e.textContent); };
  return handle;
}

export function initMenu() {
  $('#menu').addEventListener('click', (e) => {
    e.stopPropagation();
    if (document.getElementById('helpmenu')) closeMenu();
    else showMenu();
  });
  document.addEventListener('mousedown', (e) => {
    const m = document.getElementById('helpmenu');
    if (m && !(e.target instanceof Node && (m.contains(e.target) || $('#menu').contains(e.target)))) closeMenu();
  }, true);
  $('#consult').addEventListener('click', () => feedbackForm());
  // The bottom panel's contact link, where the edition shows one.
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target.closest('#contact_us') : null;
    if (t) { if (state.international) feedbackForm(); else contactDialog(); }
  });
}
