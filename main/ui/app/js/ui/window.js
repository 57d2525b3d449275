// The title bar's window controls.
import { $ } from '../dom.js';
import { LT } from '../../locales/lang.js';
import { state } from '../state.js';

// The international edition is titled in the user's language, the other by its profile.
export function titleText() {
  const profile = state.profile || {};
  return state.international || !profile.title ? LT('APP_TITLE') : String(profile.title);
}

export function updateTitle() {
  const title = titleText();
  document.title = title;
  $('#ui_title').textContent = title;
}

// The maximize button's icon and tip, and the body's padding, follow the
// window's state whoever changed it (the button, the window manager, a key).
export function showWindowState(maximized) {
  document.body.classList.toggle('bodyPadding', !!maximized);
  const button = $('#maximizeBtn');
  button.classList.toggle('restore', !!maximized);
  button.dataset.tip = maximized ? 'TB_RESTORE' : 'TB_MAXIMIZE';
}

export function initWindowControls({ onClose }) {
  const win = Window.this;
  $('#minimizeBtn').addEventListener('click', () => win.minimize());
  $('#maximizeBtn').addEventListener('click', () => win.toggleMaximize());
  window.addEventListener('kit-windowstate', (e) => showWindowState(e.detail && e.detail.maximized));
  if (win.isMaximized) Promise.resolve(win.isMaximized()).then(showWindowState, () => {});
  $('#closeBtn').addEventListener('click', () => onClose());
  $('#reload').addEventListener('click', () => location.reload());
  window.addEventListener('focus', () => $('.caption').classList.remove('deactive'));
  window.addEventListener('blur', () => $('.caption').classList.add('deactive'));
}
