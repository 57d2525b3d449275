// Sorting by a click on a column header: each click flips that column's
// order and the program sorts the list again.
import { $, $$ } from './dom.js';
import { call } from './native.js';

const order = { filename: 1, date: 1, size: 1, type: 1, path: 1 };
const ORDER_NATIVE = { filename: 'order_by_name', date: 'order_by_date', size: 'order_by_size', type: 'order_by_type', path: 'order_by_path' };

export function clearSortMarks() {
  for (const c of $$('.detail_table .th')) c.classList.remove('order', 'up', 'down');
}

// onSorted() once the program has sorted.
async function sortBy(cell, onSorted) {
  const key = cell.dataset.key;
  if (!ORDER_NATIVE[key]) return;
  clearSortMarks();
  cell.classList.add('order');
  order[key] = order[key] ? 0 : 1;
  cell.classList.add(order[key] ? 'up' : 'down');
  await call(ORDER_NATIVE[key], [order[key]]);
  onSorted();
}

export function mountSorting(onSorted) {
  $('.detail_table .dt_head').addEventListener('click', (e) => {
    const cell = e.target instanceof Element ? e.target.closest('.th') : null;
    if (cell) sortBy(cell, onSorted);
  });
}
