// The results: the folder and category trees, the file list with its path
// bar, filters, sorting, search and ticks. Rows are asked of the program
// one by one for what is in view; every name, path and label from a disk
// is shown as text.
import { $, $$, el, show } from './dom.js';
import { call } from './native.js';
import { LT, T } from '../locales/lang.js';
import { VirtualList } from '../component/vlist.js';
import { columnResizer } from '../component/colresizer.js';
import { PathSelector, pictureOf } from '../component/pathselector.js';
import { MyDropList } from '../component/droplist.js';
import { convertBytes, dateRange, dayText, highlightPieces, iconExt, sizeRanges } from './util.js';
import { state } from './state.js';
import { initPreview, prev_file_short, preview_file } from './preview.js';

const sizeText = (n) => convertBytes(n, (k) => (LT(k) === 'NoText' ? null : LT(k)));

const order = { filename: 1, date: 1, size: 1, type: 1, path: 1 };
const ORDER_NATIVE = { filename: 'order_by_name', date: 'order_by_date', size: 'order_by_size', type: 'order_by_type', path: 'order_by_path' };

let dirTree = null;
let typeTree = null;
let listview = null;
let pathbar = null;
let drops = {};
let classBound = false;
let checkCount = 0;

// The file list's state.
export const listState = {
  root_node: 0,
  data_static: [],
  list_loading: false,
  clicked: null,
  // The preview dialog's ticks, kept between its openings: count, size and
  // the ticked files (key -> size) so the ticks come back with the sums.
  prev_checksum: 0,
  prev_checksize: 0,
  prev_checked: new Map(),
};

// Forgets the preview dialog's ticks.
export function clear() {
  listState.prev_checksum = 0;
  listState.prev_checksize = 0;
  listState.prev_checked = new Map();
}

const catalogIndex = () => (state.catalog === 'class' ? 1 : 0);

// --- selection count --------------------------------------------------------

export function show_check_files(count) {
  checkCount = Number(count) || 0;
  const box = $('#sel_count');
  box.replaceChildren();
  if (checkCount) box.append(' | ', T('RE_HASSEL'), ` ${checkCount} `, T('RE_HASSELF'));
  box.dataset.count = String(checkCount);
}
globalThis.show_check_files = show_check_files;

// --- trees -------------------------------------------------------------------

function treeRow(kind, data) {
  const alias = data.alias && typeof data.alias === 'object' ? data.alias : null;
  const arrow = el('span', { class: `tr_arrow${data.expanded === undefined ? '' : data.expanded ? ' open' : ' closed'}` });
  const box = el('input', { type: 'checkbox', class: 'tr_check' });
  box.checked = !!data.checked;
  const picture = el('img', { class: 'tr_icon', alt: '', src: alias && alias.icon ? pictureOf(alias.icon) : 'img/scan/folder_normal.png' });
  const title = el('span', { class: 'tr_title', text: alias && alias.name ? alias.name : String(data.name ?? '') });
  const count = el('span', { class: 'tr_count', text: String(data.count ?? 0) });
  const row = el('div', { class: 'tree_row' }, arrow, box, picture, title, count);
  row.style.paddingLeft = `${(Number(data.level) || 0) * 10 + 4}px`;
  row.dataset.key = String(data.key);
  if (kind === 'class') picture.classList.add('small');
  return row;
}

function makeTree(kind) {
  const prefix = kind === 'folder' ? 'dir' : 'class';
  const tree = new VirtualList({
    className: `tree tree_${kind}`,
    rowHeight: 28,
    source: {
      count: () => call(`${prefix}_tree_size`, [], 0),
      row: (i) => call(`${prefix}_tree_at`, [i], null),
    },
    render: (data, index, current) => treeRow(kind, data),
    onclick: async (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('tr_check')) {
        const n = await call(`${prefix}_tree_check`, [data.key, target.checked ? 1 : 0], 0);
        show_check_files(n);
        redrawTrees();
        listview.refresh();
        return;
      }
      if (target && target.classList.contains('tr_arrow')) {
        await toggle(tree, prefix, data);
        return;
      }
      tree.current = index;
      tree.schedule(false);
      setTimeout(() => set_root(kind === 'folder' ? Number(data.key) : data.key, false), 0);
    },
    ondblclick: (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && (target.classList.contains('tr_check') || target.classList.contains('tr_arrow'))) return;
      toggle(tree, prefix, data);
    },
  });
  return tree;
}

async function toggle(tree, prefix, data) {
  if (!data.key) return;
  await call(`${prefix}_tree_toggle`, [data.key], 0);
  await tree.refresh();
}

export function redrawTrees() {
  if (dirTree) dirTree.refresh();
  if (typeTree) typeTree.refresh();
}

// --- file list ---------------------------------------------------------------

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

function setInfo(data) {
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

function makeList() {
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
      listState.clicked = data;
      window.prev_file_sel = data;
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
      listState.clicked = data;
      window.prev_file_sel = data;
      setInfo(data);
      list.setCurrent(index);
    },
    ondblclick: (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('fl_check')) return;
      if (data.folder) set_root(data.key, false);
    },
  });
  list.element.id = 'listview';
  return list;
}

function zeroClass() {
  const few = listview.total <= 15 && (window.devicePixelRatio || 1) === 1;
  $('#file_table').classList.toggle('zero', few);
}

function loading(on) {
  listState.list_loading = on;
  show($('#list_loading'), on);
}

// Binds the list to a node of the shown catalogue.
export async function set_root(node, force) {
  if (!node || (node === listState.root_node && !force)) return;
  if (!force) {
    for (const d of Object.values(drops)) d.clear_ui();
    clearSortMarks();
  }
  listState.data_static = [];
  loading(true);
  const done = () => {
    loading(false);
    listState.root_node = node;
    listState.clicked = null;
    window.prev_file_sel = null;
    setInfo(null);
    listview.scrollToStart().then(zeroClass);
  };
  const nodes = await call('dirlist_set_root_async', [catalogIndex(), node, done], []);
  if (Array.isArray(nodes)) {
    pathbar.set(nodes);
  } else {
    loading(false);
  }
  state.searching = false;
}

export function update() {
  return listview.scrollToStart();
}

export function refresh() {
  return listview.refresh().then(zeroClass);
}

// The list's start state, as after a return to the home view.
export function init() {
  listState.root_node = 0;
  listState.data_static = [];
  listState.list_loading = false;
  listState.clicked = null;
  clear();
  state.searching = false;
  loading(false);
  setInfo(null);
  pathbar.clear();
  listview.scrollToStart().then(zeroClass);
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

async function registerNotices() {
  await call('set_dirlist_notify', [0, onNotice(0)], 0);
  await call('set_dirlist_notify', [1, onNotice(1)], 0);
}

// --- sorting -----------------------------------------------------------------

function clearSortMarks() {
  for (const c of $$('.detail_table .th')) c.classList.remove('order', 'up', 'down');
}

async function sortBy(cell) {
  const key = cell.dataset.key;
  if (!ORDER_NATIVE[key]) return;
  clearSortMarks();
  cell.classList.add('order');
  order[key] = order[key] ? 0 : 1;
  cell.classList.add(order[key] ? 'up' : 'down');
  await call(ORDER_NATIVE[key], [order[key]]);
}

// --- filters -----------------------------------------------------------------

function menuItem(type, name, label, extra = {}) {
  const input = el('input', { type, name, ...extra });
  return el('label', { class: 'menu_item' }, input, typeof label === 'string' ? T(label) : label);
}

function buildFilters() {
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
    $('#search_input').value = '';
    show($('#ipt_reset'), false);
    if (state.searching) search_clear();
  });
}

function customRange() {
  const start = dayText($('#filter_ts').value);
  const end = dayText($('#filter_te').value);
  if (start && end) call('dirlist_set_date_range', [start, end]);
}

// --- search ------------------------------------------------------------------

export async function search(text) {
  if (!text || listState.list_loading) return;
  listState.data_static = [];
  loading(true);
  listState.clicked = null;
  window.prev_file_sel = null;
  setInfo(null);
  state.searching = true;
  const progress = (action) => {
    if (action === 'refresh') requestAnimationFrame(() => refresh());
  };
  const done = () => {
    loading(false);
    requestAnimationFrame(() => refresh());
  };
  const reply = await call('search_files', [text, progress, done], null);
  if (reply === null) loading(false);
}

export async function search_clear() {
  state.searching = false;
  await call('search_clear', []);
  await update();
}

function buildSearch() {
  const input = $('#search_input');
  input.setAttribute('placeholder', LT('SC_FLTSEARCH'));
  input.addEventListener('input', () => show($('#ipt_reset'), input.value.length > 0));
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && input.value) search(input.value);
  });
  $('#search_icon').addEventListener('click', () => {
    if (input.value) search(input.value);
  });
  $('#ipt_reset').addEventListener('click', () => {
    input.value = '';
    show($('#ipt_reset'), false);
    search_clear();
  });
}

// --- tabs --------------------------------------------------------------------

async function folderTab(fromReset) {
  state.catalog = 'folder';
  $('#type_path').classList.add('active');
  $('#type_type').classList.remove('active');
  show(dirTree.element, true);
  show(typeTree.element, false);
  if (fromReset) return;
  await search_clear();
  pathbar.set(await call('get_current_node', [0], []));
  listState.root_node = firstOf(pathbar.nodes.slice(-1)) || listState.root_node;
  refresh();
}

async function classTab() {
  state.catalog = 'class';
  $('#type_type').classList.add('active');
  $('#type_path').classList.remove('active');
  show(dirTree.element, false);
  show(typeTree.element, true);
  typeTree.refresh();
  if (!classBound) {
    classBound = true;
    await set_root(await call('class_tree_root', [], 0), true);
    return;
  }
  await search_clear();
  pathbar.set(await call('get_current_node', [1], []));
  listState.root_node = firstOf(pathbar.nodes.slice(-1)) || listState.root_node;
  refresh();
}

const firstOf = (nodes) => (nodes.length ? nodes[0].key : 0);

// --- mounting ----------------------------------------------------------------

async function bindScanRoot() {
  const root = await call('dir_tree_root', [], 0);
  if (!root) return;
  await registerNotices();
  await set_root(Number(root), true);
}

export function initList() {
  dirTree = makeTree('folder');
  typeTree = makeTree('class');
  dirTree.element.id = 'dir_list';
  typeTree.element.id = 'type_list';
  show(typeTree.element, false);
  $('#dir_list').replaceWith(dirTree.element);
  $('#type_list').replaceWith(typeTree.element);
  listview = makeList();
  $('#listview').replaceWith(listview.element);
  pathbar = new PathSelector({ onselect: (key) => set_root(key, false) });
  $('#pathselector').replaceChildren(pathbar.element);
  buildFilters();
  buildSearch();

  $('#type_path').addEventListener('click', () => folderTab(false));
  $('#type_type').addEventListener('click', () => classTab());
  columnResizer($('.detail_table'), $('.detail_table .dt_head'));
  $('.detail_table .dt_head').addEventListener('click', (e) => {
    const cell = e.target instanceof Element ? e.target.closest('.th') : null;
    if (cell) sortBy(cell);
  });
  $('#file_sel').addEventListener('change', async (e) => {
    if (!listState.root_node) return;
    const n = await call('class_tree_check', [listState.root_node, e.target.checked ? 1 : 0], 0);
    show_check_files(n);
    refresh();
    redrawTrees();
  });
  $('#detail_toggle').addEventListener('click', () => {
    $('#detail_toggle').classList.toggle('collapse');
    $('#detail_view').classList.toggle('close');
  });

  document.addEventListener('trees-redraw', () => {
    redrawTrees();
    // A scan started right after a return may have been bound before the
    // program let go of the old results: bind once the root is there.
    if (!listState.root_node && !listState.list_loading && state.page === 'scan') bindScanRoot();
  });
  document.addEventListener('scan-started', () => {
    classBound = false;
    show_check_files(0);
    $('#file_sel').checked = false;
    $('#search_input').value = '';
    show($('#ipt_reset'), false);
    init();
    redrawTrees();
    bindScanRoot();
  });
  document.addEventListener('scan-ended', () => {
    folderTab(true);
    redrawTrees();
  });
  document.addEventListener('list-reset', () => {
    init();
    show_check_files(0);
  });
  registerNotices();
  show_check_files(0);
  initPreview();
}

export const lists = { get dirTree() { return dirTree; }, get typeTree() { return typeTree; }, get listview() { return listview; }, get pathbar() { return pathbar; } };
