// Tooltips: an element with data-tip="KEY" shows the key's text in a popup
// below it while the pointer rests on it. A press, a click, a key or a
// scroll ends the tip, so none is left behind by a button that acted.
import { el } from '../js/dom.js';
import { LT } from '../locales/lang.js';

const DELAY_MS = 500;
let popup = null;
let owner = null;
let timer = null;
let pending = null;  // the element whose tip the timer will show

function place(target) {
  const r = target.getBoundingClientRect();
  popup.style.left = '0px';
  popup.style.top = '0px';
  popup.classList.remove('hide');
  const w = popup.offsetWidth;
  const h = popup.offsetHeight;
  const left = Math.max(2, Math.min(window.innerWidth - w - 2, r.left + r.width / 2 - w / 2));
  // Below the element, or above it when the window ends first.
  const top = r.bottom + 6 + h <= window.innerHeight ? r.bottom + 6 : Math.max(2, r.top - 6 - h);
  popup.style.left = `${left}px`;
  popup.style.top = `${top}px`;
}

export function hideTip() {
  if (timer) clearTimeout(timer);
  timer = null;
  pending = null;
  owner = null;
  if (popup) popup.classList.add('hide');
}

function showTip(target) {
  if (!target.isConnected || !target.dataset.tip) return;
  popup.textContent = LT(target.dataset.tip);
  owner = target;
  place(target);
}

export function initTooltips() {
  popup = el('div', { id: 'tip_popup', class: 'tip_popup hide', role: 'tooltip' });
  document.body.append(popup);
  document.addEventListener('mouseover', (e) => {
    const target = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
    if (target && (target === owner || target === pending)) return;
    hideTip();
    if (!target) return;
    pending = target;
    timer = setTimeout(() => {
      timer = null;
      pending = null;
      showTip(target);
    }, DELAY_MS);
  });
  document.addEventListener('mouseout', (e) => {
    const from = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
    const to = e.relatedTarget instanceof Element ? e.relatedTarget.closest('[data-tip]') : null;
    if (from && from !== to) hideTip();
  });
  for (const type of ['mousedown', 'click', 'keydown', 'wheel']) document.addEventListener(type, hideTip, true);
  window.addEventListener('blur', hideTip);
}
