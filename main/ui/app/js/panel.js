// The bottom panel (the maker's site, the contact link, the promotion links
// and the version; empty in the international edition) and the page's links.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { T } from '../locales/lang.js';
import { pageSettings } from './settings.js';
import { api } from './request.js';
import { state } from './state.js';
import { app_vars } from './app_vars.js';
import { openLink } from './menu_hooks.js';

export async function renderBottomPanel() {
  const panel = $('#BottomPanel');
  if (state.international) {
    panel.replaceChildren();
    return panel;
  }
  const s = await pageSettings();
  panel.replaceChildren(
    el('div', { class: 'bp_left' },
      el('span', { class: 'adlink', key: 'office_url', link: String(s.maker_site_url || '') },
        el('img', { src: 'img/official_url.png', alt: '' }), T('PB_OFFURL')),
      el('span', { id: 'contact_us' }, el('img', { src: 'img/contact.png', alt: '' }), T('PB_CONTACT'))),
    el('div', { id: 'soft_ad_wrapper', class: 'hide' },
      el('img', { src: 'img/speaker.png', alt: '' }), el('div', { id: 'ad_panel' })),
    el('div', { class: 'bp_right' }, T('PB_VERSION'), ': ', el('span', { id: 'app_version', text: app_vars.version })));
  return panel;
}

// The server's entries are data: a title is shown as text, an address is
// only kept until a click passes it through the link check.
export function showPromotionLinks(reply) {
  const entries = reply && Array.isArray(reply.data) ? reply.data : null;
  const panel = $('#ad_panel');
  if (!entries || !panel) return false;
  panel.replaceChildren(...entries.map((entry) => {
    const e = entry && typeof entry === 'object' ? entry : {};
    return el('span', { class: 'adlink', link: String(e.url ?? ''), text: String(e.title ?? '') });
  }));
  show($('#soft_ad_wrapper'));
  return true;
}

// Resolves with whether links were shown, once the server has answered.
export async function loadPromotionLinks() {
  // The stored value is only read: no flow uses it any more.
  const stored = String((await call('hash_get', ['ads'], '')) || '');
  if (stored) {
    try {
      JSON.parse(stored);
    } catch (e) {
      console.warn('stored promotion value is not JSON');
    }
  }
  return new Promise((resolve) => {
    api.getAdsLink((reply) => resolve(showPromotionLinks(reply)));
  });
}

// Any element of class "link" or "adlink" opens its address in the default browser.
export function initLinks() {
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target.closest('.link, .adlink') : null;
    if (t) openLink(t.getAttribute('link'));
  });
}
