// The title bar's window controls.
import { $ } from '../dom.js';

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
