// A filter drop list: a title, an arrow and, while its menu differs from
// its starting state, a reset mark. The menu pops up below it.
import { el } from '../js/dom.js';
import { T } from '../locales/lang.js';

const open = new Set();

document.addEventListener('mousedown', (e) => {
  for (const d of open) {
    if (!d.menu.contains(e.target) && !d.element.contains(e.target)) d.hide();
  }
});

export class MyDropList {
  // menu: the menu element; its buttons are input boxes. initial(input) says
  // whether a box is ticked at the start. xclick(menuid, refresh) clears the filter.
  constructor({ title, menu, reset = true, initial = () => false, xclick = null, onchange = null, extra = [] }) {
    this.menu = menu;
    this.extra = extra;
    this.initial = initial;
    this.xclick = xclick;
    this.onchange = onchange;
    this.mark = el('span', { class: 'reset2 hide', title: '' });
    this.element = el('div', { class: `component_droplist${reset ? ' has_reset' : ''}` },
      T(title), el('span', { class: 'drop_arrow' }), this.mark);
    this.element.addEventListener('mouseup', (e) => {
      if (e.target === this.mark) return;
      if (menu.classList.contains('hide')) this.show(); else this.hide();
    });
    this.mark.addEventListener('click', (e) => {
      e.stopPropagation();
      this.clear(true);
    });
    menu.classList.add('droplist_menu', 'hide');
    menu.addEventListener('change', (e) => {
      this.update();
      if (this.onchange) this.onchange(e.target);
    });
  }

  inputs() {
    return Array.from(this.menu.querySelectorAll('input[type=checkbox], input[type=radio]'));
  }

  changed() {
    return this.inputs().some((i) => i.checked !== this.initial(i));
  }

  update() {
    this.mark.classList.toggle('hide', !this.changed());
  }

  show() {
    const r = this.element.getBoundingClientRect();
    this.menu.style.left = `${r.left}px`;
    this.menu.style.top = `${r.bottom + 2}px`;
    this.menu.classList.remove('hide');
    open.add(this);
  }

  hide() {
    this.menu.classList.add('hide');
    open.delete(this);
  }

  // Back to the starting state on screen only.
  clear_ui() {
    for (const i of this.inputs()) i.checked = this.initial(i);
    for (const f of this.extra) f.classList.add('hide');
    this.update();
  }

  // Back to the starting state and the filter cleared.
  clear(refresh) {
    this.clear_ui();
    if (this.xclick) this.xclick(this.menu.id, refresh);
  }
}
