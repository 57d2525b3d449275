// The filter drop lists above the list: modified date, size and the
// advanced ones (hide empty, system, temporary and browser cache files).
// The program filters; the page only says what is chosen.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { T } from '../locales/lang.js';
import { MyDropList } from '../component/droplist.js';
import { dateRange, dayText, sizeRanges } from './util.js';
import { state } from './state.js';
import { emptySearchBox, search_clear } from './search.js';

const drops = {};

function menuItem(type, name, label, extra = {}) {
  const input = el('input', { type, name, ...extra });
  return el('label', { class: 'menu_item' }, input, typeof label === 'string' ? T(label) : label);
}

function customRange() {
  const start = dayText($('#filter_ts').value);
  const end = dayText($('#filter_te').value);
  if (start && end) call('dirlist_set_date_range', [start, end]);
}

// Unmarks every drop list; the program's filters are left as they are.
export function clearFilterMarks() {
  for (const d of Object.values(drops)) d.clear_ui();
}

export function mountFilters() {
  const dateMenu = el('div', { id: 'menu_filedate', class: 'menu' },
    ['SC_FLTTODAY', 'SC_FLTHWEEK', 'SC_FLTHMONTH', 'SC_FLTHYEAR', 'SC_FLCUSTOM'].map((k, i) =>
      menuItem('radio', 'filedate', k, { 'data-idx': String(i) })));
  const sizeLabels = ['0 ~ 512KB', '512KB ~ 1MB', '1MB ~ 512MB', '512MB ~ 1GB', '1GB ~ '];
  const sizeMenu = el('div', { id: 'menu_filesize', class: 'menu' },
    sizeLabels.map((t, i) => menuItem('checkbox', 'filesize', el('span', { text: t }), { 'data-idx': String(i) })));
  const advMenu = el('div', { id: 'menu_advfilter', class: 'menu' },
    [['ignore_zero', 'SC_FLHIDEZERO'], ['ignore_sys', 'SC_FLHIDESYSF'], ['ignore_tmp', 'SC_FLHIDETMP'], ['ignore_cache', 'SC_FLHIDEBRWS']]
      .map(([id, k]) => menuItem('checkbox', id, k, { 'data-id': id })));
  document.body.append(dateMenu, sizeMenu, advMenu);
  for (const i of sizeMenu.querySelectorAll('input')) i.checked = true;

  const custom = $('#custom_dates');
  const clears = { menu_filedate: 'clear_date_filter', menu_filesize: 'clear_size_filter', menu_advfilter: 'clear_adv_filter' };
  const xclick = (menuid) => call(clears[menuid]);
  drops.date = new MyDropList({
    title: 'SC_FLMODDATE', menu: dateMenu, xclick, extra: [custom],
    onchange: (input) => {
      const idx = Number(input.dataset.idx);
      if (idx < 4) {
        show(custom, false);
        const [start, end] = dateRange(idx);
        call('dirlist_set_date_range', [start, end]);
      } else {
        const today = new Date();
        const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
        $('#filter_ts').value = day;
        $('#filter_te').value = day;
        show(custom, true);
        customRange();
      }
    },
  });
  drops.size = new MyDropList({
    title: 'SC_FLFSIZE', menu: sizeMenu, xclick, initial: () => true,
    onchange: () => {
      const ticked = Array.from(sizeMenu.querySelectorAll('input')).map((i) => i.checked);
      call('dirlist_set_size_range', [sizeRanges(ticked)]);
    },
  });
  drops.adv = new MyDropList({
    title: 'SC_FLADVFLT', menu: advMenu, xclick,
    onchange: (input) => {
      if (input.dataset.id === 'ignore_zero') call('dirlist_set_ignore_zero', [input.checked ? 1 : 0]);
      else if (input.dataset.id === 'ignore_tmp') call('dirlist_set_ignore_temp', [input.checked ? 1 : 0]);
      else if (input.dataset.id === 'ignore_sys') call('dirlist_set_ignore_system', [input.checked ? 1 : 0]);
      else if (input.dataset.id === 'ignore_cache') call('dirlist_set_ignore_cache', [input.checked ? 1 : 0]);
    },
  });
  $('#drop_date').replaceChildren(drops.date.element);
  $('#drop_size').replaceChildren(drops.size.element);
  $('#drop_adv').replaceChildren(drops.adv.element);
  $('#filter_ts').addEventListener('change', customRange);
  $('#filter_te').addEventListener('change', customRange);
  // A reset shows the folder again without filters: a search showing ends too.
  $('#btn_reset').addEventListener('click', () => {
    for (const d of Object.values(drops)) d.clear(true);
    emptySearchBox();
    if (state.searching) search_clear();
  });
}
