// The program menu: its items for the edition shown, each opening a help
// page, a dialog or the update check; and the title bar's feedback button
// and the bottom panel's contact link, which open the same dialogs.
import { $, el } from './dom.js';
import { T } from '../locales/lang.js';
import { pageSettings } from './settings.js';
import { state } from './state.js';
import { menuHooks, openLink } from './menu_hooks.js';
import { langDialog } from './language.js';
import { show_update_dlg } from './update.js';
import { contactDialog, feedbackForm } from './feedback.js';
import { aboutDialog } from './about.js';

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
