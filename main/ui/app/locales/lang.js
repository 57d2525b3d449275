// The language table the program hands over, and the page's texts.
import { call } from '../js/native.js';

export const Lang = { default: 'zh-cn', list: [] };
let current = 'zh-cn';

export async function loadLanguages() {
  const table = await call('get_locales', [], undefined);
  if (table && typeof table === 'object') Object.assign(Lang, table);
  current = Lang.default || 'zh-cn';
  Lang.lang_select = current;
  return Lang;
}

export function currentLanguage() {
  return current;
}

export function setLanguage(id) {
  current = id;
  Lang.lang_select = id;
  applyTexts(document);
}

// The text of a key in the current language; "NoText" when it has none.
export function LT(key) {
  const map = Lang[current];
  if (map && Object.prototype.hasOwnProperty.call(map, key)) return String(map[key]);
  return 'NoText';
}

export function hasText(key) {
  const map = Lang[current];
  return !!map && Object.prototype.hasOwnProperty.call(map, key);
}

// Attributes that show a key's text, marked data-lid-<attribute>.
const textAttributes = ['placeholder', 'title'];

// Every element with data-lid shows the text of that key, and each marked
// attribute the text of its own key.
export function applyTexts(root) {
  const nodes = root.querySelectorAll ? root.querySelectorAll('[data-lid]') : [];
  for (const n of nodes) setText(n, n.dataset.lid);
  if (root instanceof Element && root.dataset.lid) setText(root, root.dataset.lid);
  for (const attr of textAttributes) {
    const marked = root.querySelectorAll ? [...root.querySelectorAll(`[data-lid-${attr}]`)] : [];
    if (root instanceof Element && root.hasAttribute(`data-lid-${attr}`)) marked.push(root);
    for (const n of marked) n.setAttribute(attr, LT(n.getAttribute(`data-lid-${attr}`)));
  }
}

// An attribute (placeholder, title) showing a key's text, kept in the
// current language.
export function setAttrText(node, attr, key) {
  node.setAttribute(`data-lid-${attr}`, key);
  node.setAttribute(attr, LT(key));
}

export function setText(node, key) {
  node.dataset.lid = key;
  node.textContent = LT(key);
  node.classList.add('LT');
  node.classList.toggle('NoText', !hasText(key));
}

// A span showing a key's text.
export function T(key) {
  const s = document.createElement('span');
  setText(s, key);
  return s;
}
