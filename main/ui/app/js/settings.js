// The deployment's addresses and texts for the pages (help, FAQ, the
// maker's pages, the product site, the support address), read once.
import { call } from './native.js';

let loaded = null;

export function pageSettings() {
  if (!loaded) {
    loaded = call('get_page_settings', [], {}).then((s) => (s && typeof s === 'object' ? s : {}));
  }
  return loaded;
}

// Opened links and started programs take an address as one quoted argument:
// it must be a web address and must not be able to close that quote.
export function isWebAddress(url) {
  return typeof url === 'string' && /^https?:\/\/[^\s"\\]+$/i.test(url) && !/[\u0000-\u001f\u007f]/.test(url);
}
