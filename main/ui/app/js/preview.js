// Previews of found files: the side pane beside the list, the preview dialog
// with its thumbnail list, and the queue that lets one preload run at a time.
// Names and contents come from disks: they are shown as text only, and an
// answer that arrives after the user moved on is dropped.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { LT, T } from '../locales/lang.js';
import { lightboxAsync, msgbox } from '../component/lightbox.js';
import { PreviewList } from '../component/previewlist.js';
import { openRecoveryDialog } from './recovery.js';
import { convertBytes } from './util.js';
import { state } from './state.js';
import { catalogIndex, selectedFile } from './list_state.js';
import { show_check_files } from './ticks.js';
import { announce, pageEvents } from './events.js';

export const SIZE_LIMIT = 200 * 1024 * 1024;

const GENERIC = 'img/scan/ukn_file3.png';
const FOLDER = 'img/scan/folder_prev.png';
const LOADING = 'img/scan/loading.png';
const WARNING = 'img/scan/warning.png';

// --- kinds -------------------------------------------------------------------

const GROUPS = [
  ['group_image', 'arw bmp bpg cam cr2 crw dcr dpx gif ico jng jpg jpeg mng mpo mrw mus nef oci orf pbm pct psb pef pgm png pnm ppm psd raw rdc rw2 sr2 svg tif wdp webp x3f x3i xv'],
  ['group_document', 'ai csv cwk doc docx et fb2 fods odg odp ods odt one pages pap ppt pptx pub qbb qbw qpw rtf sda sdc sdd sdw slk sav snt sxc sxd sxi sxw tex txt vsd vsdx wpd wps xlr xls xlsx wdb wk4 wks asp bat c chm class cls dxf f h html inf ini json jsonlz4 jsp pcb pdf php pl ps py stl stp torrent vcf xml vbs log js java cc cpp hpp'],
  ['group_audio', 'aif au caf cda cdd flac fla iff mid mp mp3 ogg ogm ogv ra shn wav webm x4a x4g x4p x4s'],
  ['group_video', '3g2 3gp ari asf wma wmv avi cr3 dv flv m2t m2ts m3u m4p mkv mlv mov mp4 mpg ram rm swf tod ts amv'],
  ['group_archive', '7z a ace apk arj bkf bz2 cab dar deb dump ghx gz lzh lzo par2 rar rpm stu tar tar.gz vbm wim xar xz zip iso html.gz jar xml.gz'],
  ['group_executable', 'dll elf exe'],
  // Of the further data and system types only these change a kind above.
  ['group_other', 'f pub qbb qbw wim'],
];

const KIND = new Map();
for (const [kind, list] of GROUPS) for (const ext of list.split(' ')) KIND.set(ext, kind);

const TEXT_EXT = new Set('txt log c cpp cc h hpp csv reg xml ini bat cmd py php java js json css htm html'.split(' '));

const extOf = (file) => String((file && file.ext) || '').toLowerCase();

export function tree_deep(ext) {
  return KIND.get(String(ext || '').toLowerCase()) || 'group_other';
}

const isText = (file) => tree_deep(extOf(file)) === 'group_document' && TEXT_EXT.has(extOf(file));
const tooLarge = (file) => (Number(file.size) || 0) >= SIZE_LIMIT;
const nameOf = (file) => String((file && (file.realname || file.name)) || '');
const sizeText = (n) => convertBytes(n, (k) => (LT(k) === 'NoText' ? null : LT(k)));
// Cache ids are the program's keys; nothing else reaches a CSS url.
const recUrl = (id) => `rec: ${String(id).replace(/[^0-9A-Za-z:_-]/g, '')}`;
const cssUrl = (url) => `url("${url}")`;

// --- preload queue -----------------------------------------------------------

const queue = [];
let waiting = false;

export function preload_resource(file, fn) {
  queue.push({ file, fn });
}

export function preload_reset() {
  queue.length = 0;
}

function pump() {
  if (waiting || !queue.length) return;
  waiting = true;
  const { file, fn } = queue.shift();
  let answered = false;
  const done = (id, key) => {
    if (answered) return;
    answered = true;
    waiting = false;
    fn(String(id), key === undefined ? String(file.key) : String(key));
  };
  call('preload_resource_async', [file, (id, ok, key) => done(id, key)], null).then((r) => {
    if (r === null) done('invalid');
  });
}
setInterval(pump, 50);

// Loads a picture through the engine; ok gets the loaded image.
export function try_load_image(uri, ok, fail) {
  const img = new Image();
  img.onload = () => ok(img);
  img.onerror = () => fail();
  img.src = uri;
}

const recorded = (id) => state.res_cache_list.includes(id);
const record = (id) => {
  if (!recorded(id)) state.res_cache_list.push(id);
};

// The file's cache id: at once when fetched before, else through the queue.
function fetchId(file, fn) {
  const key = String(file.key);
  if (recorded(key)) {
    fn(key, key);
    return;
  }
  preload_resource(file, (id, of) => {
    if (id !== 'invalid') record(id);
    fn(id, of);
  });
}

// --- side pane ---------------------------------------------------------------

let paneGen = 0;

function paneState(pane, name, picture) {
  pane.dataset.state = name;
  pane.style.backgroundImage = picture ? cssUrl(picture) : '';
}

export function prev_file_short(file) {
  const pane = $('#ptype_text');
  if (!pane) return;
  const gen = ++paneGen;
  // Each answer belongs to the file it was asked for and to this selection.
  const current = (key) => gen === paneGen && (key === undefined || key === String(file.key));
  pane.replaceChildren();
  pane.classList.remove('exceedsize');
  delete pane.dataset.natural;
  pane.dataset.key = file ? String(file.key) : '';
  paneState(pane, 'generic', GENERIC);
  if (!file || file.folder) {
    paneState(pane, 'folder', FOLDER);
    return;
  }
  if (tooLarge(file)) {
    pane.classList.add('exceedsize');
    paneState(pane, 'exceed', GENERIC);
    pane.append(el('div', { class: 'exceed_tip' }, T('SC_PV_SZLIT'), T('SC_PV_SZCNTPV')));
    return;
  }
  const kind = tree_deep(extOf(file));
  if (kind === 'group_image') {
    paneState(pane, 'loading', LOADING);
    fetchId(file, (id, of) => {
      if (!current(of)) return;
      if (id === 'invalid') {
        paneState(pane, 'generic', GENERIC);
        return;
      }
      try_load_image(recUrl(id), (img) => {
        if (!current()) return;
        pane.dataset.natural = `${img.naturalWidth}x${img.naturalHeight}`;
        paneState(pane, 'image', recUrl(id));
      }, () => {
        if (current()) paneState(pane, 'generic', GENERIC);
      });
    });
    return;
  }
  if (isText(file)) {
    paneState(pane, 'loading', LOADING);
    fetchId(file, async (id, of) => {
      if (!current(of)) return;
      const text = id === 'invalid' ? '' : String((await call('disk_read_file', [id], '')) ?? '');
      if (!current(of)) return;
      if (!text) {
        paneState(pane, 'generic', GENERIC);
        return;
      }
      paneState(pane, 'text', null);
      pane.append(el('pre', { class: 'ptext', text }));
    });
  }
}

// --- large view --------------------------------------------------------------

let viewGen = 0;

function tipBlock(file, canvas, exceeded) {
  canvas.replaceChildren();
  canvas.style.backgroundImage = '';
  canvas.dataset.state = 'tip';
  canvas.append(el('div', { class: 'prev_tip' },
    el('img', { src: WARNING, alt: '' }),
    el('div', { class: 'pt_name', text: nameOf(file) }),
    el('div', { class: 'pt_size', text: sizeText(Number(file.size) || 0) }),
    el('div', { class: 'pt_date' }, T('SC_PV_MODDT'), T('APP_COLON'), String(file.date ?? '')),
    exceeded ? el('div', { class: 'pt_exceed' }, el('span', { class: 'red' }, T('SC_PV_SZLIT')), T('SC_PV_SZCNTPV')) : null,
    el('div', { class: 'pt_rec2vw' }, T('SC_PV_REC2VW'))));
}

function canvasPicture(canvas, name, picture, top = false) {
  canvas.dataset.state = name;
  canvas.style.backgroundImage = picture ? cssUrl(picture) : '';
  canvas.style.backgroundPosition = top ? 'center top' : 'center';
}

// The pages drawn, and one more that says to recover the file when the
// document has more pages than were drawn.
function pageSelector(canvas, id, pages, more) {
  const notice = el('div', { class: 'pv_notice hide' }, T('SC_PV_REC2VW'));
  const items = [];
  for (let i = 0; i < pages; i += 1) items.push(el('span', { class: 'page_cur', 'data-page': `${id}:${i}`, text: String(i + 1) }));
  if (more) items.push(el('span', { class: 'page_cur', 'data-page': 'end', text: String(pages + 1) }));
  items[0].classList.add('active');
  const bar = el('div', { class: 'page_selector' }, items);
  bar.addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('.page_cur') : null;
    if (!item) return;
    for (const x of items) x.classList.toggle('active', x === item);
    if (item.dataset.page === 'end') {
      canvasPicture(canvas, 'pdf_end', null);
      show(notice, true);
    } else {
      canvasPicture(canvas, 'pdf', recUrl(item.dataset.page), true);
      show(notice, false);
    }
  });
  canvas.append(bar, notice);
}

export function show_file_to(file, canvas) {
  const gen = ++viewGen;
  const current = (key) => gen === viewGen && (key === undefined || key === String(file.key));
  const title = $('#prev_curname');
  canvas.replaceChildren();
  canvas.dataset.key = file ? String(file.key) : '';
  delete canvas.dataset.natural;
  canvasPicture(canvas, 'none', null);
  if (!file) return;
  if (title) title.textContent = nameOf(file);
  if (file.folder) {
    canvasPicture(canvas, 'folder', FOLDER);
    return;
  }
  if (tooLarge(file)) {
    tipBlock(file, canvas, true);
    return;
  }
  const kind = tree_deep(extOf(file));
  if (kind === 'group_image') {
    canvasPicture(canvas, 'loading', LOADING);
    fetchId(file, (id, of) => {
      if (!current(of)) return;
      if (id === 'invalid') {
        tipBlock(file, canvas, false);
        return;
      }
      try_load_image(recUrl(id), (img) => {
        if (!current()) return;
        canvas.dataset.natural = `${img.naturalWidth}x${img.naturalHeight}`;
        canvasPicture(canvas, 'image', recUrl(id));
      }, () => {
        if (current()) tipBlock(file, canvas, false);
      });
    });
    return;
  }
  if (extOf(file) === 'pdf') {
    canvasPicture(canvas, 'loading', LOADING);
    call('preload_pdf_async', [file, (text, ok, key) => {
      if (!current(key === undefined ? undefined : String(key))) return;
      // key:drawn:total
      const parts = String(text).split(':');
      const pages = parts.length === 3 ? Number(parts[1]) : 0;
      const total = parts.length === 3 ? Number(parts[2]) : 0;
      // No page count: the notice, not a loading picture that never ends.
      if (!(pages > 0)) {
        tipBlock(file, canvas, false);
        return;
      }
      canvasPicture(canvas, 'pdf', recUrl(`${parts[0]}:0`), true);
      pageSelector(canvas, parts[0], pages, total > pages);
    }], null).then((r) => {
      if (r === null && current()) tipBlock(file, canvas, false);
    });
    return;
  }
  if (isText(file)) {
    canvasPicture(canvas, 'loading', LOADING);
    fetchId(file, async (id, of) => {
      if (!current(of)) return;
      const text = id === 'invalid' ? '' : String((await call('disk_read_file', [id], '')) ?? '');
      if (!current(of)) return;
      if (!text) {
        tipBlock(file, canvas, false);
        return;
      }
      canvasPicture(canvas, 'text', null);
      canvas.append(el('pre', { class: 'ptext', text }));
    });
    return;
  }
  tipBlock(file, canvas, false);
}

// --- thumbnails --------------------------------------------------------------

const DOC_PICTURES = { pdf: 'pdf', doc: 'word', docx: 'word', rtf: 'word', xls: 'excel', xlsx: 'excel', csv: 'excel', ppt: 'ppt', pptx: 'ppt' };

function boxPicture(box, name, picture) {
  box.dataset.state = name;
  box.style.backgroundImage = picture ? cssUrl(picture) : '';
}

export function prev_file_to(file, box) {
  if (tooLarge(file)) return;
  if (file.folder) {
    boxPicture(box, 'folder', FOLDER);
    return;
  }
  const kind = tree_deep(extOf(file));
  if (kind === 'group_image') {
    boxPicture(box, 'loading', LOADING);
    fetchId(file, (id) => {
      if (id === 'invalid') {
        boxPicture(box, 'generic', GENERIC);
        return;
      }
      try_load_image(recUrl(id), () => boxPicture(box, 'image', recUrl(id)), () => boxPicture(box, 'generic', GENERIC));
    });
    return;
  }
  if (kind === 'group_document') boxPicture(box, 'kind', `img/scan/${DOC_PICTURES[extOf(file)] || 'document'}.png`);
  else if (kind === 'group_video' || kind === 'group_audio') boxPicture(box, 'kind', 'img/scan/video.png');
  else if (kind === 'group_archive') boxPicture(box, 'kind', 'img/scan/archive.png');
  else boxPicture(box, 'generic', GENERIC);
}

// --- dialog ------------------------------------------------------------------

// The shown list's rows, fetched on a thread behind a small progress box.
function collectRows() {
  return new Promise((resolve) => {
    const text = el('div', { class: 'prep_text' }, T('PRV_PREPLIST'), el('span', { class: 'prep_pct', text: '......' }));
    const box = el('div', { id: 'dlg_prepare_list', class: 'dialog noblink' },
      el('div', { class: 'dlg_inner', style: { width: '260px', height: '60px' } }, text));
    const handle = lightboxAsync(box);
    const pct = text.querySelector('.prep_pct');
    const finish = (rows) => {
      handle.close();
      resolve(Array.isArray(rows) ? rows : []);
    };
    const progress = (percent) => {
      pct.textContent = `......(${Number(percent) || 0}%)`;
    };
    call('get_dirlist', [catalogIndex(), progress, (rows) => finish(rows)], false).then((ok) => {
      if (!ok) finish([]);
    });
  });
}

export async function preview_file() {
  const clicked = selectedFile();
  const rows = (await collectRows()).filter((r) => r && typeof r === 'object');
  const ticked = await call('get_check_files', [], null);
  const keys = new Set((ticked && Array.isArray(ticked.data) ? ticked.data : []).map(String));
  openPreviewDialog(rows, clicked, keys);
}

// The dialog's rows and which of its files are ticked; count and size are
// the ticked files'. Folders are listed to open, not counted or ticked here.
function previewModel(rows, tickedKeys) {
  const items = rows.map((file) => ({ file, mark: !file.folder && tickedKeys.has(String(file.key)) }));
  const files = items.filter((item) => !item.file.folder);
  const model = { items, files, count: 0, size: 0, marked: () => files.filter((item) => item.mark) };
  model.sum = () => {
    const on = model.marked();
    model.count = on.length;
    model.size = on.reduce((s, item) => s + (Number(item.file.size) || 0), 0);
  };
  model.sum();
  return model;
}

// Ticks the files in the list; the count beside the recover button follows.
async function tickInList(chosen, on) {
  let n = null;
  for (const file of chosen) n = await call('check_file', [file.key, on ? 1 : 0], n);
  if (n !== null) show_check_files(n);
  announce(pageEvents.resultsChanged);
}

function previewParts(clicked) {
  const curname = el('span', { id: 'prev_curname' });
  if (clicked && !clicked.folder) curname.textContent = nameOf(clicked);
  else curname.append(T('SC_PV_SELECT_FILE'));
  return {
    curname,
    canvas: el('div', { id: 'prev_content' }),
    selAll: el('input', { type: 'checkbox', id: 'prev_selcount' }),
    selLabel: el('span', { class: 'sel_label' }),
    tip: el('div', { id: 'prev_sel_tip' }),
    recBtn: el('span', { id: 'prev_rec', role: 'button', class: 'fbtn primary' }, T('SC_PVRECNOW')),
  };
}

function showCounts(model, parts) {
  const { count, size, files } = model;
  parts.selLabel.replaceChildren(T('SC_PVSELALL'), `(${count}/${files.length})`);
  parts.tip.replaceChildren(T('SC_PVSELECTED'), T('APP_COLON'), `${count} `, T('SC_PVSELFICNT'), T('APP_COMMA'), sizeText(size));
  parts.selAll.checked = files.length > 0 && files.every((item) => item.mark);
  parts.list.element.dataset.count = String(count);
  parts.list.element.dataset.size = String(size);
}

function thumbRow(item) {
  const thumb = el('div', { class: 'pl_thumb' });
  const box = el('input', { type: 'checkbox', class: 'pl_check' });
  box.checked = item.mark;
  box.disabled = !!item.file.folder;
  const row = el('div', {}, thumb, el('label', { class: 'pl_label' }, box, el('span', { class: 'pl_name', text: nameOf(item.file) })));
  row.dataset.key = String(item.file.key);
  prev_file_to(item.file, thumb);
  return row;
}

// The thumbnail list: a click on a row's box ticks the file, elsewhere on
// the row shows it large.
function thumbnailList(model, parts) {
  const list = new PreviewList({
    rows: model.items,
    render: thumbRow,
    onclick: (item, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('pl_check')) {
        if (item.mark === target.checked) return;
        item.mark = target.checked;
        model.sum();
        showCounts(model, parts);
        tickInList([item.file], item.mark);
        return;
      }
      if (target && target.closest('.pl_label')) return;
      for (const r of list.drawnRows()) r.classList.toggle('current', Number(r.dataset.index) === index);
      show_file_to(item.file, parts.canvas);
    },
  });
  list.element.id = 'preview_list_wrapper';
  return list;
}

function previewInner(parts) {
  return el('div', { class: 'dlg_inner prev_inner' },
    el('button', { class: 'ok', title: '', 'aria-label': 'close' }),
    el('div', { class: 'dlg_header' }, el('img', { src: 'img/scan/catalog_image.png', alt: '' }), T('SC_PV_PREV'), parts.curname),
    el('div', { class: 'prev_body' }, parts.canvas,
      el('div', { class: 'prev_side' }, el('label', { class: 'prev_selall' }, parts.selAll, parts.selLabel), parts.list.element)),
    el('div', { class: 'prev_footer' }, parts.tip, parts.recBtn));
}

function wireSelectAll(model, parts) {
  parts.selAll.addEventListener('change', () => {
    parts.inner.classList.add('waiting');
    const on = parts.selAll.checked;
    const changed = model.files.filter((item) => item.mark !== on);
    for (const item of model.files) item.mark = on;
    model.sum();
    for (const r of parts.list.drawnRows()) r.querySelector('.pl_check').checked = on && !r.querySelector('.pl_check').disabled;
    showCounts(model, parts);
    tickInList(changed.map((item) => item.file), on).finally(() => parts.inner.classList.remove('waiting'));
  });
}

function wireRecoverButton(model, parts, handle) {
  parts.recBtn.addEventListener('click', () => {
    // What the count says: the ticked files of these rows.
    const on = model.marked();
    if (!on.length) {
      msgbox(LT('REC_PLSSELFILES'));
      return;
    }
    preload_reset();
    handle.close();
    openRecoveryDialog({ data: on.map((item) => Number(item.file.key)), size: model.size });
  });
}

// tickedKeys: the keys ticked in the list. The dialog's ticks are the list's
// ticks of its own rows; a tick here ticks the file in the list too.
export function openPreviewDialog(rows, clicked, tickedKeys = new Set()) {
  const model = previewModel(rows, tickedKeys);
  const parts = previewParts(clicked);
  parts.list = thumbnailList(model, parts);
  parts.inner = previewInner(parts);
  wireSelectAll(model, parts);
  const handle = lightboxAsync(el('div', { id: 'dlg_prev_rec', class: 'dialog' }, parts.inner));
  handle.onclose = () => preload_reset();
  showCounts(model, parts);
  wireRecoverButton(model, parts, handle);
  const first = clicked && !clicked.folder ? clicked : model.items.length ? model.items[0].file : null;
  show_file_to(first, parts.canvas);
  return handle;
}

export function initPreview() {
  const button = $('#preview_button');
  if (button) button.addEventListener('click', () => preview_file());
  prev_file_short(null);
}
