// The dialog layer: every dialog of the pages is modal, stacks above the
// ones before it and closes only through its buttons.
import { el } from '../js/dom.js';
import { T, applyTexts } from '../locales/lang.js';

let layer = 10000;

// dialog: an element holding a .dlg_inner box. Returns a handle whose
// onclose(result) gets the element that closed it (undefined from close()).
export function lightboxAsync(dialog) {
  layer += 1;
  const wrap = el('div', { class: 'dlg_layer', style: { zIndex: String(layer) } }, dialog);
  if (dialog.classList.contains('noblink')) wrap.classList.add('noblink');
  const handle = { onbeforeclose: null, onclose: null, oncommand: null, closed: false, element: dialog };
  const focused = document.activeElement;
  applyTexts(dialog);

  const finish = (result) => {
    if (handle.closed) return;
    handle.closed = true;
    wrap.remove();
    if (!document.querySelector('.dlg_layer')) document.body.classList.remove('dialog-shown');
    if (focused && typeof focused.focus === 'function') focused.focus();
    if (handle.onclose) handle.onclose(result);
  };
  handle.close = () => finish(undefined);

  wrap.addEventListener('click', (e) => {
    const inner = dialog.querySelector('.dlg_inner') || dialog;
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    if (!inner.contains(target)) {
      if (!wrap.classList.contains('noblink')) blink(inner);
      return;
    }
    const closer = target.closest('.dlg_footer button:not([type=checkbox]), .dlg_footer .button, .dlg_btn, button.ok');
    const command = target.closest('.com_btn');
    if (closer && inner.contains(closer)) {
      if (handle.onbeforeclose && handle.onbeforeclose(closer) === true) return;
      finish(closer);
    }
    if (command && inner.contains(command) && handle.oncommand) handle.oncommand(command);
  });
  // Keys do not reach the page behind a dialog.
  wrap.addEventListener('keydown', (e) => e.stopPropagation());

  document.body.append(wrap);
  document.body.classList.add('dialog-shown');
  requestAnimationFrame(() => wrap.classList.add('shown'));
  // Focus leaves the page behind, so Enter cannot press its button again:
  // the dialog's first shown primary button, else the box itself.
  const inner = dialog.querySelector('.dlg_inner') || dialog;
  const shown = (sel) => [...dialog.querySelectorAll(sel)].find((b) => b.getClientRects().length);
  const button = shown('.dlg_footer button.primary') || shown('.dlg_footer button');
  if (button) button.focus({ preventScroll: true });
  if (!wrap.contains(document.activeElement)) {
    if (!inner.hasAttribute('tabindex')) inner.setAttribute('tabindex', '-1');
    inner.focus({ preventScroll: true });
  }
  return handle;
}

function blink(inner) {
  let ticks = 0;
  const timer = setInterval(() => {
    inner.classList.toggle('blink', ticks % 2 === 0);
    ticks += 1;
    if (ticks >= 4) {
      clearInterval(timer);
      inner.classList.remove('blink');
    }
  }, 100);
}

// A dialog box with a header, a body and footer buttons [{key, lid or text, primary}].
// A button with `text` shows that text as it stands in every language.
export function dialogBox({ id, width, height, title, picture, body = [], buttons = [], noblink = false }) {
  const footer = el('div', { class: 'dlg_footer' },
    buttons.map((b) => el('button', { class: b.primary ? 'primary' : '', 'data-key': b.key },
      b.text !== undefined ? b.text : T(b.lid))));
  const size = {};
  if (width) size.width = `${width}px`;
  if (height) size.height = `${height}px`;
  const inner = el('div', { class: 'dlg_inner', style: width || height ? size : undefined },
    el('button', { class: 'ok', title: '', 'aria-label': 'close' }),
    title || picture ? el('div', { class: 'dlg_header' }, picture ? el('img', { src: picture, alt: '' }) : null,
      title ? (typeof title === 'string' ? T(title) : title) : null) : null,
    el('div', { class: 'dlg_body' }, body),
    buttons.length ? footer : null);
  return el('div', { id, class: `dialog${noblink ? ' noblink' : ''}` }, inner);
}

// A message with one OK button.
export function msgbox(text) {
  const dlg = dialogBox({
    id: 'dlg_recall', width: 544, title: 'DLG_MMSG', picture: 'img/msgbox.png',
    body: [el('p', { class: 'msg_text', text })],
    buttons: [{ key: 'ok', lid: 'DLG_MOK', primary: true }],
  });
  return lightboxAsync(dlg);
}

// Resolves with the data-key of the button that closed the dialog (undefined for the cross).
export function dialogResult(handle) {
  return new Promise((resolve) => {
    handle.onclose = (r) => resolve(r instanceof Element ? r.dataset.key : undefined);
  });
}
