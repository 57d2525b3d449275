// The path bar: the nodes from the root to the shown folder; a click on one
// goes back to it.
import { el } from '../js/dom.js';

export class PathSelector {
  constructor({ onselect }) {
    this.onselect = onselect;
    this.nodes = [];
    this.element = el('div', { class: 'pathselector' });
    this.element.addEventListener('click', (e) => this.click(e));
    this.draw();
  }

  // nodes: nearest first, as the program gives them.
  set(nodes) {
    const list = Array.isArray(nodes) ? nodes.slice().reverse() : [];
    this.nodes = list.map((n, i) => ({ ...n, no: i + 1 }));
    this.draw();
  }

  clear() {
    this.set([]);
  }

  draw() {
    const back = el('button', { class: 'ps_back', 'data-no': 'back', disabled: this.nodes.length <= 1 ? true : undefined });
    const path = el('div', { class: 'ps_path' });
    this.nodes.forEach((n, i) => {
      const alias = n.alias && typeof n.alias === 'object' ? n.alias : null;
      if (i > 0) path.append(el('span', { class: 'ps_sep' }));
      const item = el('span', { class: 'ps_node', 'data-no': String(n.no) });
      if (i === 0 || Number(n.level) === 1) {
        item.append(el('img', { src: alias && alias.icon ? pictureOf(alias.icon) : 'img/scan/disk.png', alt: '' }));
      }
      item.append(el('span', { class: 'ps_name', text: alias && alias.name ? alias.name : String(n.node ?? '') }));
      path.append(item);
    });
    this.element.replaceChildren(back, path);
    requestAnimationFrame(() => {
      const wide = path.scrollWidth;
      this.element.classList.toggle('align_right', wide > 200 && wide + 60 > this.element.clientWidth);
    });
  }

  click(e) {
    const t = e.target instanceof Element ? e.target.closest('[data-no]') : null;
    if (!t || t.disabled) return;
    if (t.dataset.no === 'back') {
      if (this.nodes.length <= 1) return;
      this.nodes.pop();
    } else {
      const no = Number(t.dataset.no);
      this.nodes = this.nodes.filter((n) => n.no <= no);
    }
    const last = this.nodes[this.nodes.length - 1];
    this.draw();
    if (last && this.onselect) this.onselect(last.key);
  }
}

// Pictures named by the program are files of the page's own img folder.
export function pictureOf(path) {
  const p = String(path || '');
  return /^img\/[A-Za-z0-9_\-/]+\.(png|gif|jpg|svg)$/.test(p) && !p.includes('..') ? p : 'img/scan/folder_normal.png';
}
