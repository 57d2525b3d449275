// Reaching the maker: the feedback form (international edition) and the
// contact dialog that starts the chat client or opens the service page.
import { el, show } from './dom.js';
import { T, setAttrText } from '../locales/lang.js';
import { lightboxAsync } from '../component/lightbox.js';
import { isValidEmail } from './util.js';
import { pageSettings } from './settings.js';
import { api } from './request.js';
import { menuHooks, openLink } from './menu_hooks.js';

export function feedbackForm() {
  const email = el('input', { type: 'text', id: 'fb_email', maxlength: '254' });
  const content = el('textarea', { id: 'fb_content', rows: '8' });
  setAttrText(email, 'placeholder', 'DFB_EMAILPH');
  setAttrText(content, 'placeholder', 'DFB_DETAILPH');
  const emailError = el('span', { id: 'email_error', class: 'fb_error hide' },
    el('img', { src: 'img/scan/warning.png', alt: '' }), T('DFB_EMAILERR'));
  const contentError = el('span', { id: 'content_error', class: 'fb_error hide' }, T('DFB_DETAILERR'));
  const dlg = el('div', { id: 'dlg_feedback', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '583px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('div', { class: 'dlg_header' }, T('DFB_FEEDBACK')),
      el('div', { class: 'dlg_body' },
        el('p', {}, T('DFB_SUSMSG')),
        el('div', { class: 'fb_label' }, '*', T('DFB_EMAIL'), T('APP_COLON'), emailError), email,
        el('div', { class: 'fb_label' }, '*', T('DFB_DETAIL'), T('APP_COLON'), contentError), content),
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
