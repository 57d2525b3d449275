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

export function initWindowControls({ onClose }) {
  const win = Window.this;
  $('#minimizeBtn').addEventListener('click', () => win.minimize());
  $('#maximizeBtn').addEventListener('click', async () => {
    await win.toggleMaximize();
    const max = await win.isMaximized();
    document.body.classList.toggle('bodyPadding', !!max);
    $('#maximizeBtn').classList.toggle('restore', !!max);
  });
  $('#closeBtn').addEventListener('click', () => onClose());
  $('#reload').addEventListener('click', () => location.reload());
  window.addEventListener('focus', () => $('.caption').classList.remove('deactive'));
  window.addEventListener('blur', () => $('.caption').classList.add('deactive'));
}
