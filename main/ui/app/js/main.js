// Start-up script of the main page.
const win = Window.this;
const cpp = win.frame;
globalThis.cpp = cpp;

document.getElementById('minimize').addEventListener('click', () => win.minimize());
document.getElementById('maximize').addEventListener('click', () => win.toggleMaximize());
document.getElementById('close').addEventListener('click', () => win.close());

try {
  document.getElementById('version').textContent = await cpp.app_version();
} catch (e) {
  console.error('app_version failed:', e.message);
}
document.body.dataset.ready = '1';
