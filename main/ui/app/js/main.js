// Start-up of the main page.
import { $, el, show } from './dom.js';
import { call, cpp } from './native.js';
import { T, applyTexts, loadLanguages } from '../locales/lang.js';
import { dialogBox, lightboxAsync, dialogResult } from '../component/lightbox.js';
import { initWindowControls, updateTitle } from './ui/window.js';
import { initHome, deviceChangedDialog } from './home.js';
import { initScan, startScan, waitingStop } from './scan.js';
import { initList } from './list.js';
import { finishRecoveryBeforeExit, initRecovery, lastRecoveryIncomplete } from './recovery.js';
import { state } from './state.js';
import { createApi } from './request.js';
import { pageSettings } from './settings.js';
import { initTooltips } from '../component/tooltip.js';
import { initMenu } from './menu.js';
import { startSilentUpdateCheck } from './update.js';
import { app_vars } from './app_vars.js';
import { initLinks, loadPromotionLinks, renderBottomPanel } from './panel.js';

const api = createApi();

// The exit dialog: the question, where to get help, and the exit button.
async function exitDialog() {
  if (document.getElementById('dlg_app_exit')) return;
  const settings = await pageSettings();
  const email = String(settings.support_email || '');
  const dlg = el('div', { id: 'dlg_app_exit', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '586px' } },
      el('button', { class: 'ok', title: '', 'aria-label': 'close' }),
      el('div', { class: 'dlg_header' }, el('img', { src: 'img/tip.png', alt: '' }),
        el('div', {}, el('div', { class: 'exit_title' }, T('APP_MEXIT')), el('div', { class: 'exit_text' }, T('APP_MEXTT')))),
      el('div', { class: 'dlg_footer exit_footer' },
        el('div', { class: 'exit_help' }, T('APP_NDHELP'),
          el('span', { class: 'mail_icon', 'aria-hidden': 'true', text: '\u2709' }),
          el('span', { id: 'support_email', text: email })),
        el('div', { class: 'exit_confirm' }, lastRecoveryIncomplete() ? null : T('APP_RDFEXIT'),
          el('button', { class: 'primary', 'data-key': 'ok' }, T('DLG_CEXIT'))))));
  if ((await dialogResult(lightboxAsync(dlg))) !== 'ok') return;
  await finishRecoveryBeforeExit();
  if (!(await call('is_scanning', [], false))) {
    await call('finish_scan', []);
    Window.this.close();
    return;
  }
  await waitingStop(async () => {
    setTimeout(async () => {
      await call('terminate', []);
      Window.this.close();
    }, 2000);
  });
}

// A tip bar and a popup the page can show; the bar's cross hides it.
function initGlobalTips() {
  $('#gtips_close').addEventListener('click', () => show($('#global_tips'), false));
}

async function start() {
  // Errors nobody caught still reach the log with their stack.
  window.addEventListener('error', (e) => {
    const text = `${e.message}\r\n${e.error && e.error.stack ? e.error.stack : ''}`;
    call('send_crash_report', [text]);
    console.error(text);
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    console.error(`unhandled rejection: ${r && r.message ? r.message : r}`);
  });

  await loadLanguages();
  const profile = (await call('get_dist_profile', [], null)) || { dist: 'default' };
  state.international = !!profile.i18n;
  state.profile = profile;
  applyTexts(document);
  await api.setProfile(profile);
  app_vars.version = String(await call('app_version', [], ''));
  // The panel shows the version (Chinese edition) or nothing.
  await renderBottomPanel();
  // Sent once per machine and trace code; the request object decides.
  api.traceSteupAndStartup();
  updateTitle();

  const args = Window.this.argv || [];
  state.in_debug = Array.isArray(args) && args.length >= 2 && args.includes('--eng');
  show($('#reload'), state.in_debug);
  if (!state.international) loadPromotionLinks();

  initWindowControls({ onClose: exitDialog });
  initTooltips();
  initGlobalTips();
  // Closing from the window manager asks the same way as the close button.
  if (Window.this.onCloseRequest) Window.this.onCloseRequest(() => exitDialog()).catch(() => {});
  // A program that cannot say whether it may read disks is not stopped here.
  if ((await call('is_user_admin', [], true)) === false) {
    // Without read access nothing else starts: the dialog only ends the program.
    // The reason (a refused or unanswered authentication) comes from the system, as text.
    const reason = String(await call('disk_access_refusal', [], ''));
    const dlg = dialogBox({
      id: 'dlg_admin_tips', width: 286, height: reason ? 320 : 234, picture: 'img/tip.png',
      body: [el('p', {}, T('APP_ADMINTIP')),
        ...(reason ? [el('p', { text: reason, class: 'admin-tip-reason', style: { fontSize: '12px', overflowWrap: 'anywhere' } })] : []),
        el('p', {}, T('APP_ADMINASK'))],
      buttons: [{ key: 'ok', lid: 'APP_ADMINOK', primary: true }],
    });
    await dialogResult(lightboxAsync(dlg));
    await call('terminate', []);
    Window.this.close();
    return;
  }
  initMenu();
  initLinks();
  initScan();
  initList();
  initRecovery();
  await call('on_device_change', [() => {
    if (state.page === 'home') deviceChangedDialog();
  }], false);
  document.body.dataset.ready = '1';
  startSilentUpdateCheck(() => { document.body.dataset.updateChecked = '1'; });
  await initHome({
    international: state.international,
    startScan: (index) => startScan('partition', index),
    startDiskScan: (index) => startScan('disk', index),
  });
  document.body.dataset.disks = '1';
}

globalThis.cpp = cpp;
start();
