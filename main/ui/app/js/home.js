// The home view: what to scan.
import { $, $$, el, show } from './dom.js';
import { call } from './native.js';
import { T } from '../locales/lang.js';
import { DiskList } from '../component/disklist.js';
import { dialogBox, lightboxAsync, dialogResult } from '../component/lightbox.js';
import { pathFilterFor } from './util.js';
import { state } from './state.js';

let list = null;
let refreshDialog = null;

export function diskList() {
  return list;
}

function setSearchEnabled(on) {
  $('#search').classList.toggle('button-disable', !on);
}

// The selection callback of the disk list.
async function selected(index, item, folder) {
  if (index < 0 || !item) {
    setSearchEnabled(false);
    state.select_disk = null;
    return;
  }
  setSearchEnabled(true);
  state.select_disk = item;
  state.select_index = index;
  const filter = pathFilterFor(index, folder);
  await call('set_path_filter', [filter]);
  state.path_filter = filter;
  item.selindex = Number(index);
}

function buildHelp() {
  const search = el('ul', { class: 'ctx', id: 'search_ul' });
  const rows = [
    ['HP_SEARCH_REC_TITLE', 'HP_SEARCH_REC_DESC', 'img/home/recycle.png'],
    ['HP_SEARCH_RECENT_TITLE', 'HP_SEARCH_RECENT_DESC', 'img/home/folder.png'],
    ['HP_SEARCH_DEL_TITLE', 'HP_SEARCH_DEL_DESC', 'img/home/folder.png'],
    ['HP_SEARCH_NOP_TITLE', 'HP_SEARCH_NOP_DESC', 'img/home/folder.png'],
    ['HP_SEARCH_TAG_TITLE', 'HP_SEARCH_TAG_DESC', 'img/home/folder.png'],
    ['HP_SEARCH_RAW_TITLE', 'HP_SEARCH_RAW_DESC', 'img/home/folder.png'],
    ['HP_SEARCH_CAM_TITLE', 'HP_SEARCH_CAM_DESC', 'img/home/folder.png'],
    ['HP_ADV_REC_TITLE', 'HP_ADV_REC_DESC', 'img/home/wholedisk.png'],
  ];
  rows.forEach(([title, desc, pic], i) => search.append(el('li', {},
    el('span', { class: 'help_no', text: String(i + 1) }), el('img', { src: pic, alt: '' }),
    el('div', {}, el('div', { class: 'help_title' }, T(title)), el('div', { class: 'help_desc' }, T(desc))))));
  search.append(el('li', { class: 'help_note' }, T('HP_SCAN_NOTE')));
  const device = el('ul', { class: 'ctx hide', id: 'device_ul' },
    ['HP_HELP_DEV1', 'HP_HELP_DEV2', 'HP_HELP_DEV3'].map((k, i) =>
      el('li', {}, el('span', { class: 'help_no', text: String(i + 1) }), T(k))));
  const tabs = el('div', { class: 'help_tabs' },
    el('button', { class: 'help_tab active', 'data-ctxid': 'search_ul' }, T('HP_SEAFILE')),
    el('button', { class: 'help_tab', 'data-ctxid': 'device_ul' }, T('HP_DEVRECG')));
  tabs.addEventListener('click', (e) => {
    const tab = e.target instanceof Element ? e.target.closest('.help_tab') : null;
    if (!tab) return;
    for (const t of $$('.help_tab', tabs)) t.classList.toggle('active', t === tab);
    for (const u of $$('#help_ctx ul.ctx')) show(u, u.id === tab.dataset.ctxid);
  });
  $('#help_ctx').replaceChildren(tabs, search, device);
}

function leftMenu() {
  $('#left_menu').addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('.lm_item') : null;
    if (!item) return;
    for (const i of $$('#left_menu .lm_item')) i.classList.toggle('active', i === item);
    const help = item.id === 'help';
    show($('#help_ctx'), help);
    show($('#disklist_wrapper'), !help);
    show($('#tool_menu'), !help);
    if (!help) list.set_view_type(item.id);
  });
}

// Asks whether to read the disks again after a device change.
export async function deviceChangedDialog() {
  if (document.getElementById('devrf_dlg')) return;
  const dlg = dialogBox({
    id: 'devrf_dlg', width: 360, picture: 'img/tip.png',
    body: [el('p', {}, T('DLG_DDEVCHG'))],
    buttons: [{ key: 'refresh', lid: 'DLG_DREF', primary: true }, { key: 'cancel', lid: 'DLG_DCANCEL' }],
  });
  const result = await dialogResult(lightboxAsync(dlg));
  await call('new_device_changed', [], false);
  if (result === 'refresh') list.retreive_dp();
}

export function initHome({ international, startScan, startDiskScan }) {
  list = new DiskList({ international });
  list.onrefresh = (phase) => {
    if (phase === 'start') {
      if (refreshDialog) return;
      refreshDialog = lightboxAsync(dialogBox({
        id: 'dlg_drefresh', width: 260, picture: 'img/disk_refresh.png', noblink: true,
        body: [el('p', {}, T('DLG_MLDDK'))],
      }));
      refreshDialog.element.querySelector('button.ok').remove();
    } else if (refreshDialog) {
      refreshDialog.close();
      refreshDialog = null;
    }
  };
  list.set_select_handle(selected);
  list.set_wholescan_handle((index, disk) => {
    state.select_disk = disk;
    startDiskScan(Number(index));
  });
  $('#disklist_wrapper').replaceChildren(list.element);
  buildHelp();
  leftMenu();
  setSearchEnabled(false);
  $('#search').addEventListener('click', () => {
    if ($('#search').classList.contains('button-disable')) return;
    startScan(Number(list.get_sel_index()));
  });
  list.render();
  return list.retreive_dp();
}
