// The about dialog: title, version, the maker's notice and site.
import { el } from './dom.js';
import { LT } from '../locales/lang.js';
import { lightboxAsync } from '../component/lightbox.js';
import { pageSettings } from './settings.js';
import { state } from './state.js';
import { titleText } from './ui/window.js';
import { app_vars } from './app_vars.js';
import { openLink } from './menu_hooks.js';

export async function aboutDialog() {
  const s = await pageSettings();
  const site = String(s.maker_site_url || '');
  const dlg = el('div', { id: 'dlg_about', class: 'dialog' },
    el('div', { class: 'dlg_inner', style: { width: '598px', height: '386px' } },
      el('button', { class: 'ok', 'aria-label': 'close' }),
      el('img', { class: 'about_logo', src: 'img/home/logo_about2_120.png', alt: '' }),
      el('div', { class: 'about_title', text: titleText() }),
      el('div', { class: 'about_version', text: `${LT('AB_CRVERSION')} v${app_vars.version}` }),
      el('div', { class: 'about_notice', text: String(s.maker_notice || '') }),
      state.international ? null : el('div', { id: 'offical_website', class: 'com_btn', text: site })));
  const handle = lightboxAsync(dlg);
  handle.oncommand = (e) => { if (e.id === 'offical_website') openLink(e.textContent); };
  return handle;
}
