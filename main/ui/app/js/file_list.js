// The file list: one row per found file or folder of the node shown, asked
// of the program as they come into view, the file info fields beside it and
// the row menu. A tick redraws the trees; a double click opens a folder.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { LT, T } from '../locales/lang.js';
import { VirtualList } from '../component/vlist.js';
import { convertBytes, highlightPieces, iconExt } from './util.js';
import { state } from './state.js';
import { catalogIndex, listState, selectFile } from './list_state.js';
import { show_check_files } from './ticks.js';
import { redrawTrees } from './tree.js';
import { prev_file_short, preview_file } from './preview.js';

const sizeText = (n) => convertBytes(n, (k) => (LT(k) === 'NoText' ? null : LT(k)));

let listview = null;

function nameCell(data) {
  const cell = el('span', { class: 'fl_name' });
  // Search rows carry their name escaped with the match marks, and the
  // plain name beside it; other rows carry plain text.
  if (data.realname) {
    for (const [text, marked] of highlightPieces(data.name)) cell.append(marked ? el('b', { class: 'hl', text }) : text);
  } else {
    cell.textContent = String(data.name ?? '');
  }
  return cell;
}

function fileRow(data) {
  const box = el('input', { type: 'checkbox', class: 'fl_check' });
  box.checked = !!data.checked;
  box.indeterminate = !!data.folder && !data.checked && !!data.partial;
  const icon = data.folder ? 'img/folder.png' : `ext:.${iconExt(data.ext)}`;
  const row = el('div', { class: `dt_row${data.folder ? ' folder' : ''}` },
    el('div', { class: 'c_name' }, box, el('img', { class: 'fl_icon', alt: '', src: icon }), nameCell(data)),
    el('div', { class: 'c_date', text: String(data.date ?? '') }),
    el('div', { class: 'c_size', text: data.folder ? '' : sizeText(Number(data.size) || 0) }),
    el('div', { class: 'c_type', text: String(data.type ?? '') }),
    el('div', { class: 'c_path', text: String(data.raw_path ?? '') }));
  row.dataset.key = String(data.key);
  return row;
}

// The file info fields and the preview pane, for a row or for nothing.
export function setInfo(data) {
  $('#fi_name').textContent = data ? String(data.realname || data.name || '') : '';
  $('#fi_size').textContent = data && !data.folder ? String(Number(data.size) || 0) : '';
  $('#fi_date').textContent = data ? String(data.date || '') : '';
  $('#fi_type').textContent = data ? String(data.type || '') : '';
  $('#fi_path').textContent = data ? String(data.raw_path || '') : '';
  prev_file_short(data);
}

function rowMenu(x, y) {
  document.getElementById('row_menu')?.remove();
  const item = el('div', { class: 'menu_item', 'data-key': 'menu_prev_file' }, T('FD_PREVFILE'));
  const menu = el('div', { id: 'row_menu', class: 'popup_menu' }, item);
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  const close = () => {
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
  };
  const outside = (e) => {
    if (!menu.contains(e.target)) close();
  };
  item.addEventListener('click', () => {
    close();
    preview_file();
  });
  document.addEventListener('mousedown', outside, true);
  document.body.append(menu);
}

// onOpen(node) for a double-clicked folder.
function makeList({ onOpen }) {
  const list = new VirtualList({
    className: 'listview',
    rowHeight: 30,
    source: {
      count: () => (listState.data_static.length ? listState.data_static.length : listState.root_node || state.searching ? call('dirlist_size', [catalogIndex()], 0) : 0),
      row: (i) => (listState.data_static.length ? listState.data_static[i] : call('dirlist_at', [catalogIndex(), i], null)),
    },
    render: (data) => fileRow(data),
    // A row's menu: its one item opens the preview dialog on that row.
    oncontextmenu: (data, index, e) => {
      e.preventDefault();
      selectFile(data);
      setInfo(data);
      list.setCurrent(index);
      rowMenu(e.clientX, e.clientY);
    },
    onclick: async (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('fl_check')) {
        const flag = target.checked ? 1 : 0;
        const n = data.folder ? await call('class_tree_check', [data.key, flag], 0) : await call('check_file', [data.key, flag], 0);
        show_check_files(n);
        redrawTrees();
        list.refresh();
        return;
      }
      selectFile(data);
      setInfo(data);
      list.setCurrent(index);
    },
    ondblclick: (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('fl_check')) return;
      if (data.folder) onOpen(data.key);
    },
  });
  list.element.id = 'listview';
  return list;
}

function zeroClass() {
  const few = listview.total <= 15 && (window.devicePixelRatio || 1) === 1;
  $('#file_table').classList.toggle('zero', few);
  emptyWord();
}

// A bound node or a search that lists nothing says so rather than stay blank.
function emptyWord() {
  const bound = !!listState.root_node || state.searching;
  show($('#list_empty'), bound && !listState.list_loading && listview.total === 0);
}

export function loading(on) {
  listState.list_loading = on;
  show($('#list_loading'), on);
  if (on) show($('#list_empty'), false);
}

export function update() {
  return listview.scrollToStart();
}

// Back to the first row, the table's short form set by the new row count.
export function showFromStart() {
  return listview.scrollToStart().then(zeroClass);
}

export function refresh() {
  return listview.refresh().then(zeroClass);
}

// Draws the rows in view again, as they are now.
export function redrawList() {
  return listview.refresh();
}

function onNotice(catalog) {
  return (force) => {
    if (listState.data_static.length) return;
    if (catalog !== catalogIndex() && !force) return;
    requestAnimationFrame(() => {
      if (listState.root_node || state.searching) refresh();
    });
  };
}

// The program tells when the shown node's rows changed, for each catalogue.
export async function registerNotices() {
  await call('set_dirlist_notify', [0, onNotice(0)], 0);
  await call('set_dirlist_notify', [1, onNotice(1)], 0);
}

// Puts the list in place of #listview.
export function mountFileList(handlers) {
  listview = makeList(handlers);
  $('#listview').replaceWith(listview.element);
}

export const fileList = () => listview;
