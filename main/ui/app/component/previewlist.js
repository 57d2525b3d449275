// The preview dialog's thumbnail list: fixed-height rows, only the rows in
// view are built (at most a window of ten), each row built once per opening.
import { el } from '../js/dom.js';

const WINDOW = 10;

export class PreviewList {
  // rows: the row objects; render(row, index) → element, called once per row;
  // onclick(row, index, event).
  constructor({ rows, rowHeight = 72, render, onclick }) {
    this.rows = rows;
    this.rowHeight = rowHeight;
    this.render = render;
    this.built = new Map();
    this.spacer = el('div', { class: 'pl_spacer' });
    this.element = el('div', { class: 'preview_list' }, this.spacer);
    this.spacer.style.height = `${rows.length * rowHeight}px`;
    this.element.addEventListener('scroll', () => this.draw());
    this.element.addEventListener('click', (e) => {
      const target = e.target instanceof Element ? e.target.closest('.pl_row') : null;
      if (!target) return;
      const index = Number(target.dataset.index);
      if (onclick && this.rows[index]) onclick(this.rows[index], index, e);
    });
    requestAnimationFrame(() => this.draw());
  }

  draw() {
    const first = Math.max(0, Math.floor(this.element.scrollTop / this.rowHeight));
    const count = Math.min(WINDOW, this.rows.length - first);
    const keep = new Set();
    for (let i = first; i < first + count; i += 1) {
      keep.add(i);
      let row = this.built.get(i);
      if (!row) {
        row = this.render(this.rows[i], i);
        row.classList.add('pl_row');
        row.dataset.index = String(i);
        row.style.top = `${i * this.rowHeight}px`;
        row.style.height = `${this.rowHeight}px`;
        this.built.set(i, row);
      }
      if (!row.isConnected) this.element.append(row);
    }
    for (const [i, row] of this.built) if (!keep.has(i)) row.remove();
  }

  // The drawn rows' elements, for redrawing their marks.
  drawnRows() {
    return Array.from(this.built.values());
  }
}
