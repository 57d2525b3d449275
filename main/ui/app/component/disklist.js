// The disk list of the home view: partitions, removable disks, whole disks
// and the fixed locations, read from the program in one call.
import { el } from '../js/dom.js';
import { call } from '../js/native.js';
import { LT, T } from '../locales/lang.js';
import { LOCATION, convertBytes, convertBytes2, partitionOfPath, usedPercent } from '../js/util.js';

const LOCATIONS = [
  { index: LOCATION.RECYCLE, disk_index: 0, part_index: 256, name: 'DL_RECYCLEBIN', picture: 'img/home/recycle.png', tip: '', is_unlocked: 1 },
  { index: LOCATION.DESKTOP, disk_index: 0, part_index: 257, name: 'DL_DESKTOP', picture: 'img/home/desktop.png', tip: '' },
  { index: LOCATION.FOLDER, disk_index: 0, part_index: 258, name: 'DL_SELDIR', picture: 'img/home/folder.png', tip: '' },
  { index: LOCATION.WECHAT, disk_index: 0, part_index: 259, name: 'DL_WECHAT', picture: 'img/home/wechat2.png', tip: 'DL_WECHATTIP' },
  { index: LOCATION.OFFICE, disk_index: 0, part_index: 260, name: 'DL_OFFICE', picture: 'img/home/WPS.png', tip: 'DL_OFFICETIP' },
  { index: LOCATION.DOWNLOAD, disk_index: 0, part_index: 260, name: 'DL_DOWNLD', picture: 'img/home/download5.png', tip: '' },
];

// Why this user may not read a disk, by the program's code, as language-table keys.
const NO_ACCESS_TEXTS = Object.freeze({
  policy: 'DL_NA_POLICY',
  auth_failed: 'DL_NA_AUTHFAIL',
  dismissed: 'DL_NA_DISMISS',
  no_agent: 'DL_NA_NOAGENT',
  no_authority: 'DL_NA_NOAUTH',
  no_service: 'DL_NA_NOSVC',
  untrusted: 'DL_NA_UNTRUST',
  not_asked: 'DL_NA_NOTASK',
  failed: 'DL_NA_FAILED',
});

// Pictures the program names live under img/; anything else falls back.
function picture(icon, fallback) {
  const s = String(icon || '');
  if (!s || s.includes('..') || s.includes(':') || s.startsWith('/')) return fallback;
  return `img/${s.replace(/\.ico$/i, '.png')}`;
}

export class DiskList {
  constructor({ international = false } = {}) {
    this.international = international;
    this.view_type = 'all_disk';
    this.sel_index = -1;
    // What the user picked, by what it is: { row, whole, source, folder }.
    // row is the card's data-index; source the key of the disk or partition
    // (none for the Recycle Bin). A new listing finds it again by source.
    this.pick = null;
    this.disks = { whole_disk: [], all_disk: [], local_disk: [], usb_disk: [], spec_disk: [], other_disk: [] };
    this.select_handle = () => {};
    this.wholescan_handle = () => {};
    this.onrefresh = () => {};
    this.element = el('div', { class: 'disklist' });
    this.element.addEventListener('click', (e) => this.click(e));
  }

  set_select_handle(fn) { this.select_handle = fn; }
  set_wholescan_handle(fn) { this.wholescan_handle = fn; }
  get_sel_index() { return this.sel_index; }
  get_disk_by_idx(index) { return this.disks.whole_disk[index] || null; }
  get_disk_from_path(path) { return partitionOfPath(this.disks.all_disk, path) || {}; }
  check_path(path) {
    const p = partitionOfPath(this.disks.all_disk, path);
    return p ? p.index : -1;
  }

  // Reads the disks again; the refresh callbacks frame the wait.
  async retreive_dp() {
    this.onrefresh('start');
    try {
      const [disks, parts] = await new Promise((resolve) => {
        call('disk_get_disks_parts_async', [(d, p) => resolve([d, p])]).then((reply) => {
          // A native that is not there (or fails) answers nothing: list nothing.
          if (reply === undefined) resolve([[], []]);
        });
      });
      this.build(Array.isArray(disks) ? disks : [], Array.isArray(parts) ? parts : []);
      this.repick();
    } finally {
      this.render();
      this.onrefresh('finish');
    }
  }

  // After a listing the positions may have moved: the pick follows its disk
  // or partition, and is dropped with it when that is gone.
  repick() {
    const pick = this.pick;
    if (!pick) return;
    if (pick.whole) {
      // A volume and its device share a key: the card of the same name first.
      const same = pick.source ? this.disks.whole_disk.filter((x) => x.source === pick.source) : [];
      const d = same.find((x) => x.name === pick.name) || same[0];
      if (!d) return this.unselect();
      this.sel_index = d.index;
      pick.row = d.index;
      return;
    }
    if (pick.row === LOCATION.RECYCLE) {
      const item = this.disks.other_disk.find((o) => o.index === pick.row);
      if (!item) return this.unselect();
      this.select_handle(pick.row, item, '');
      return;
    }
    const p = pick.source ? this.disks.all_disk.find((x) => x.source === pick.source) : null;
    if (!p) return this.unselect();
    this.sel_index = p.index;
    // A location's card stays the one picked; a partition's card has moved.
    const located = pick.row >= 250;
    if (!located) pick.row = p.index;
    this.select_handle(located ? pick.row : p.index, p, pick.folder);
  }

  build(disks, parts) {
    const locations = this.international ? LOCATIONS.slice(0, 3) : LOCATIONS;
    this.disks = {
      whole_disk: disks,
      all_disk: parts,
      local_disk: parts.filter((p) => p.type === 3 || p.type === 10),
      usb_disk: disks.filter((d) => d.removable),
      spec_disk: parts.filter((p) => p.type === 255),
      other_disk: locations,
    };
  }

  set_view_type(view) {
    this.view_type = view;
    this.sel_index = -1;
    this.pick = null;
    this.select_handle(-1);
    this.render();
  }

  partName(p) {
    const name = String(p.name || '');
    return p.noname ? `${LT('NAT_LOCALDISK')} ${name}`.trim() : name;
  }

  heading(lid) {
    return el('div', { class: 'dl_heading' }, T(lid),
      el('button', { class: 'dl_reload', 'data-action': 'reload' }, T('DL_RELOAD')));
  }

  render() {
    this.draw();
    // The picked card shows as picked again in the new rows.
    const row = this.pick ? this.pick.row : null;
    if (row === null || row === undefined) return;
    const type = this.pick.whole ? '[data-type=whole]' : ':not([data-type=whole])';
    const card = this.element.querySelector(`li.dl_row[data-index="${Number(row)}"]${type}`);
    if (card) card.classList.add('active');
  }

  draw() {
    const root = this.element;
    root.replaceChildren();
    if (this.view_type === 'all_disk') {
      root.append(this.heading('DL_MSELDIR'), el('div', { class: 'dl_label' }, T('LP_PART')));
      const list = el('ul', { class: 'dl_rows parts' });
      for (const p of this.disks.all_disk) {
        const pct = usedPercent(p.space_use, p.space_total);
        list.append(el('li', { class: 'dl_row', 'data-index': p.index },
          el('img', { src: picture(p.icon, 'img/right_menu_disk.png'), alt: '' }),
          el('div', { class: 'dl_main' },
            el('div', { class: 'dl_name' }, this.partName(p)),
            p.mount_point ? el('div', { class: 'dl_tip', text: p.mount_point }) : null,
            el('div', { class: 'dl_bar' }, el('div', { class: 'dl_fill', style: { width: `${pct}%` } })),
            el('div', { class: 'dl_size', text: `${convertBytes2(p.space_use)}/${convertBytes2(p.space_total)}` })),
          // No file system recognised: the partition can still be carved.
          p.format === 'UNK' ? el('div', { class: 'dl_format' }, T('DL_FMT_UNKNOWN'))
            : el('div', { class: 'dl_format', text: p.format || '' })));
      }
      root.append(list, el('div', { class: 'dl_label' }, T('DL_OHTERL')));
      const others = el('ul', { class: 'dl_rows others' });
      for (const o of this.disks.other_disk) {
        others.append(el('li', { class: 'dl_row', 'data-index': o.index },
          el('img', { src: o.picture, alt: '' }),
          el('div', { class: 'dl_main' }, el('div', { class: 'dl_name' }, T(o.name)),
            o.tip ? el('div', { class: 'dl_tip' }, T(o.tip)) : null)));
      }
      root.append(others);
    } else if (this.view_type === 'usb_disk') {
      root.append(this.heading('DL_UUKNMC'), el('div', { class: 'dl_label' }, T('DL_UTITLE')));
      if (!this.disks.usb_disk.length) {
        root.append(el('div', { class: 'dl_empty' }, el('img', { src: 'img/udisk_not_found.png', alt: '' }),
          el('p', {}, T('DL_UMNOUK')), el('p', {}, T('DL_UMPNR'))));
      } else {
        root.append(this.wholeRows(this.disks.usb_disk, 'img/home/udisk2.png', 'DL_USCAN', true));
      }
    } else if (this.view_type === 'whole_disk') {
      root.append(this.heading('DL_SLDNDS'), el('div', { class: 'dl_label' }, T('DL_TTDISK')),
        this.wholeRows(this.disks.whole_disk, 'img/home/wholedisk.png', 'DL_WDSCAN', false),
        el('p', { class: 'dl_note' }, T('DL_WDTIPS')));
    }
  }

  wholeRows(disks, fallback, button, translated) {
    const list = el('ul', { class: 'dl_rows whole' });
    for (const d of disks) {
      const size = translated ? convertBytes(d.size, (k) => (LT(k) === 'NoText' ? null : LT(k))) : convertBytes2(d.size);
      // A disk that did not answer, or that this user may not read, has no
      // partitions: nothing to scan. The card says which, and why.
      const refusal = Object.hasOwn(NO_ACCESS_TEXTS, String(d.no_access || '')) ? NO_ACCESS_TEXTS[d.no_access] : '';
      const quiet = !!d.not_responding || !!d.no_access;
      const cls = quiet ? 'dl_row not_responding' : 'dl_row';
      const tip = refusal ? el('div', { class: 'dl_tip dl_noaccess' }, T(refusal))
        : d.no_access ? el('div', { class: 'dl_tip dl_noaccess' }, T('DL_NA_FAILED'))
          : d.not_responding ? el('div', { class: 'dl_tip dl_noresp' }, T('DL_NORESP')) : null;
      list.append(el('li', { class: cls, 'data-index': d.index, 'data-type': 'whole' },
        el('img', { src: picture(d.icon, fallback), alt: '' }),
        el('div', { class: 'dl_main' },
          el('div', { class: 'dl_name' }, T('DL_DEVNAM'), String(d.name || '')),
          el('div', { class: 'dl_size' }, T('DL_DEVSZ'), size),
          tip),
        // A disk not asked for yet (started with disk images) is asked for
        // when the user picks it.
        d.no_access === 'not_asked'
          ? el('button', { class: 'ask-access', 'data-index': d.index }, T('DL_NA_ASK'))
          : el('button', { class: 'whole-scan', 'data-index': d.index, disabled: quiet }, T(button))));
    }
    return list;
  }

  async click(e) {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    if (target.closest('[data-action=reload]')) {
      this.retreive_dp();
      return;
    }
    const ask = target.closest('button.ask-access');
    if (ask) {
      const disk = this.get_disk_by_idx(Number(ask.dataset.index));
      ask.disabled = true;
      await call('disk_ask_access', [disk ? String(disk.source || '') : ''], '');
      this.retreive_dp();
      return;
    }
    const scan = target.closest('button.whole-scan');
    if (scan) {
      const index = Number(scan.dataset.index);
      const disk = this.get_disk_by_idx(index);
      this.sel_index = index;
      this.pick = { row: index, whole: true, source: disk ? disk.source : '', name: disk ? disk.name : '' };
      this.wholescan_handle(this.sel_index, disk);
      return;
    }
    const row = target.closest('li.dl_row');
    if (!row || row.classList.contains('component_lock')) return;
    for (const r of this.element.querySelectorAll('li.dl_row.active')) r.classList.remove('active');
    row.classList.add('active');
    const index = Number(row.dataset.index);
    this.sel_index = index;
    if (row.dataset.type === 'whole') {
      const disk = this.get_disk_by_idx(index);
      this.pick = { row: index, whole: true, source: disk ? disk.source : '', name: disk ? disk.name : '' };
      return;
    }
    this.pick = null;
    await this.choose(index);
  }

  // Finds what a row stands for; a location's folder must lie on a listed partition.
  async choose(index) {
    let item = null;
    let folder = '';
    const located = async (f) => {
      folder = f;
      const i = this.check_path(f);
      if (i < 0) return false;
      this.sel_index = i;
      item = this.disks.all_disk.find((p) => p.index === i);
      return true;
    };
    if (index === LOCATION.FOLDER) {
      const f = await call('dir_selector', [LT('DL_MSELDIR')], '');
      if (!f || !(await located(f))) return this.unselect();
    } else if (index === LOCATION.DESKTOP) {
      if (!(await located(await call('get_desktop_dir', [], '')))) return this.unselect();
    } else if (index === LOCATION.WECHAT) {
      if (!(await located(await call('dir_cache_wechat', [], '')))) return this.unselect();
    } else if (index === LOCATION.OFFICE || index === LOCATION.DOWNLOAD) {
      if (!(await located(await call('dir_cache_office', [], '')))) return this.unselect();
    } else if (index === LOCATION.RECYCLE) {
      item = this.disks.other_disk.find((o) => o.index === index);
    } else if (index < 250) {
      item = this.disks.all_disk.find((p) => p.index === index) || null;
    }
    if (!item) return this.unselect();
    this.pick = { row: index, whole: false, source: item.source || '', folder };
    this.select_handle(index, item, folder);
  }

  // A cancelled picker or a folder on no listed partition leaves nothing chosen,
  // so the search button cannot scan an earlier target.
  unselect() {
    this.sel_index = -1;
    this.pick = null;
    for (const r of this.element.querySelectorAll('li.dl_row.active')) r.classList.remove('active');
    this.select_handle(-1);
  }
}
