// The language choice: the dialog of the international edition and the
// switch itself, refused while a scan is shown.
import { el } from './dom.js';
import { call } from './native.js';
import { Lang, LT, T, currentLanguage, setLanguage } from '../locales/lang.js';
import { lightboxAsync, msgbox } from '../component/lightbox.js';
import { state } from './state.js';
import { diskList } from './home.js';
import { updateTitle } from './ui/window.js';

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
