// A virtual list: rows come from a source one by one on demand (count and
// row by index, both possibly asynchronous); only the rows in view, and a
// window of rows ahead of them, are ever fetched or drawn.
import { el } from '../js/dom.js';

// Above this height the scroll range is scaled, so a million rows stay
// within what the engine can lay out.
const MAX_SCROLL_PX = 4000000;
const WINDOW_ROWS = 80;
// While the pressed mouse is held above or below the list, it scrolls one
// row per tick.
const DRAG_TICK_MS = 50;
// The engine's own double click that may follow one answered at the press.
const DOUBLE_ECHO_MS = 1000;

export class VirtualList {
  // source: { count(): n, row(i): data }; render(data, index, isCurrent) -> element
  constructor({ className = '', rowHeight = 28, source, render, onclick = null, ondblclick = null, onkey = null,
                oncontextmenu = null }) {
    this.rowHeight = rowHeight;
    this.source = source;
    this.render = render;
    this.onclick = onclick;
    this.ondblclick = ondblclick;
    this.total = 0;
    this.current = -1;
    this.cache = new Map();
    this.shown = new WeakMap();  // drawn row element -> its data
    this.token = 0;
    this.generation = 0;  // raised whenever the source's rows may have changed
    this.drawing = null;
    this.again = false;
    this.rows = el('div', { class: 'vl_rows' });
    this.spacer = el('div', { class: 'vl_spacer' });
    this.element = el('div', { class: `vlist ${className}`, tabindex: '0' }, this.rows, this.spacer);
    this.element.addEventListener('scroll', () => this.schedule(false));
    this.element.addEventListener('click', (e) => this.rowEvent(e, this.onclick));
    this.element.addEventListener('dblclick', (e) => {
      // Already answered at the second press.
      if (performance.now() - this.doubledAt < DOUBLE_ECHO_MS) return;
      this.rowEvent(e, this.ondblclick);
    });
    this.lastPress = null;
    this.doubledAt = -Infinity;
    if (oncontextmenu) this.element.addEventListener('contextmenu', (e) => this.rowEvent(e, oncontextmenu));
    this.element.addEventListener('keydown', (e) => this.key(e));
    if (onkey) this.element.addEventListener('keydown', onkey);
    this.element.addEventListener('mousedown', (e) => {
      this.press(e);
      this.capture(e);
    });
    new ResizeObserver(() => this.schedule(false)).observe(this.element);
  }

  rowEvent(e, handler) {
    const row = e.target instanceof Element ? e.target.closest('.vl_row') : null;
    if (!row || !handler || !this.element.contains(row)) return;
    // The data the row was drawn from: a refresh may be under way.
    const index = Number(row.dataset.index);
    const data = this.shown.get(row);
    if (data === undefined) return;
    handler(data, index, e);
  }

  // A click redraws the rows, so the second press of a double click lands on
  // a new element and the engine's dblclick may never reach the list: the
  // second press on the same row (same index, same key) is the double click.
  press(e) {
    if (e.button !== 0) return;
    const row = e.target instanceof Element ? e.target.closest('.vl_row') : null;
    const data = row && this.element.contains(row) ? this.shown.get(row) : undefined;
    if (data === undefined || data === null) {
      this.lastPress = null;
      return;
    }
    const index = Number(row.dataset.index);
    const key = String(data.key);
    const last = this.lastPress;
    this.lastPress = { index, key };
    if (e.detail !== 2 || !last || last.index !== index || last.key !== key || !this.ondblclick) return;
    this.doubledAt = performance.now();
    this.ondblclick(data, index, e);
  }

  get viewRows() {
    return Math.max(1, Math.ceil(this.element.clientHeight / this.rowHeight));
  }

  // Scroll height of the content and the first row and pixel offset shown.
  geometry() {
    const full = this.total * this.rowHeight;
    const height = Math.min(full, MAX_SCROLL_PX);
    const view = this.element.clientHeight;
    const top = this.element.scrollTop;
    if (full <= MAX_SCROLL_PX) {
      const first = Math.floor(top / this.rowHeight);
      return { height, first, offset: top - first * this.rowHeight };
    }
    const span = Math.max(1, height - view);
    const last = Math.max(0, this.total - Math.floor(view / this.rowHeight));
    return { height, first: Math.min(last, Math.round((top / span) * last)), offset: 0 };
  }

  scrollToIndex(index) {
    const full = this.total * this.rowHeight;
    if (full <= MAX_SCROLL_PX) {
      this.element.scrollTop = index * this.rowHeight;
    } else {
      const last = Math.max(1, this.total - Math.floor(this.element.clientHeight / this.rowHeight));
      this.element.scrollTop = (index / last) * (MAX_SCROLL_PX - this.element.clientHeight);
    }
  }

  scrollToStart() {
    this.element.scrollTop = 0;
    this.current = -1;
    return this.refresh();
  }

  scrollToEnd() {
    this.element.scrollTop = this.element.scrollHeight;
    return this.schedule(false);
  }

  // Rows changed in the source: read the count and the rows in view again.
  refresh() {
    return this.schedule(true);
  }

  // Redraws are coalesced: one runs at a time and the last request wins.
  schedule(reload) {
    if (reload) this.dirty = true;
    if (this.drawing) {
      this.again = true;
      return this.drawing;
    }
    this.drawing = (async () => {
      do {
        this.again = false;
        const reloadNow = this.dirty;
        this.dirty = false;
        await this.draw(reloadNow);
      } while (this.again);
      this.drawing = null;
    })();
    return this.drawing;
  }

  async draw(reload) {
    const token = ++this.token;
    if (reload) {
      this.generation += 1;
      const n = Number(await this.source.count()) || 0;
      this.cache.clear();
      if (n !== this.total) {
        const wasAtStart = this.element.scrollTop === 0;
        this.total = n;
        this.spacer.style.height = `${Math.min(n * this.rowHeight, MAX_SCROLL_PX)}px`;
        if (wasAtStart) this.element.scrollTop = 0;
        if (this.current >= n) this.current = -1;
      }
    }
    const { height, first, offset } = this.geometry();
    this.spacer.style.height = `${height}px`;
    const count = Math.min(this.viewRows + 1, Math.max(0, this.total - first));
    const wanted = [];
    for (let i = first; i < first + count; i += 1) if (!this.cache.has(i)) wanted.push(i);
    await this.fetch(wanted);
    if (token !== this.token) return;
    const nodes = [];
    for (let i = first; i < first + count; i += 1) {
      const data = this.cache.get(i);
      if (data === undefined || data === null) continue;
      const row = this.render(data, i, i === this.current);
      row.classList.add('vl_row');
      if (i === this.current) row.classList.add('current');
      row.dataset.index = String(i);
      row.style.height = `${this.rowHeight}px`;
      this.shown.set(row, data);
      nodes.push(row);
    }
    this.rows.style.transform = `translateY(${-offset}px)`;
    this.rows.replaceChildren(...nodes);
    this.element.dataset.first = String(first);
    this.element.dataset.total = String(this.total);
    this.prefetch(first + count);
  }

  // Rows asked for before the source changed are not kept.
  async fetch(indexes) {
    if (!indexes.length) return;
    const generation = this.generation;
    const rows = await Promise.all(indexes.map((i) => this.source.row(i)));
    if (generation !== this.generation) return;
    indexes.forEach((i, k) => this.cache.set(i, rows[k] ?? null));
  }

  // Keeps a window of rows past the view, and drops rows far from it.
  prefetch(from) {
    const end = Math.min(this.total, from + Math.max(0, WINDOW_ROWS - this.viewRows));
    const keepLow = from - WINDOW_ROWS * 2;
    const keepHigh = end + WINDOW_ROWS;
    for (const k of this.cache.keys()) if (k < keepLow || k > keepHigh) this.cache.delete(k);
    const wanted = [];
    for (let i = from; i < end; i += 1) if (!this.cache.has(i)) wanted.push(i);
    if (wanted.length) this.fetch(wanted);
  }

  setCurrent(index) {
    if (index < 0 || index >= this.total) return;
    this.current = index;
    const { first } = this.geometry();
    const view = Math.floor(this.element.clientHeight / this.rowHeight);
    if (index < first) this.scrollToIndex(index);
    else if (index >= first + view) this.scrollToIndex(Math.max(0, index - view + 1));
    this.schedule(false);
  }

  // Pressing captures the mouse until it is released anywhere.
  capture(e) {
    if (e.button !== 0) return;
    let direction = 0;
    const timer = setInterval(() => {
      if (direction) this.scrollByRows(direction);
    }, DRAG_TICK_MS);
    const move = (ev) => {
      const box = this.element.getBoundingClientRect();
      direction = ev.clientY < box.top ? -1 : ev.clientY > box.bottom ? 1 : 0;
    };
    const release = () => {
      clearInterval(timer);
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', release, true);
    };
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', release, true);
  }

  scrollByRows(n) {
    const { first } = this.geometry();
    const last = Math.max(0, this.total - Math.floor(this.element.clientHeight / this.rowHeight));
    const target = Math.max(0, Math.min(last, first + n));
    if (target !== first) {
      this.scrollToIndex(target);
      this.schedule(false);
    }
  }

  key(e) {
    if (!this.total) return;
    // Space ticks the current row's box as a click on it would; a focused
    // box answers Space itself.
    if (e.key === ' ' && !(e.target instanceof HTMLInputElement)) {
      const row = this.rows.querySelector(`.vl_row[data-index="${this.current}"]`);
      const box = row && row.querySelector('input[type=checkbox]');
      if (box) {
        e.preventDefault();
        box.click();
      }
      return;
    }
    const { first } = this.geometry();
    let target = null;
    if (e.key === 'ArrowDown') target = this.current < 0 ? first : this.current + 1;
    else if (e.key === 'ArrowUp') target = this.current < 0 ? first + this.viewRows - 1 : this.current - 1;
    else if (e.key === 'Home') target = 0;
    else if (e.key === 'End') target = this.total - 1;
    if (target === null) return;
    e.preventDefault();
    this.setCurrent(Math.max(0, Math.min(this.total - 1, target)));
    const data = this.cache.get(this.current);
    if (data && this.onclick) this.onclick(data, this.current, e);
  }
}
