// Plain helpers of the pages, kept free of the page so they can be tested.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

function scaled(n, units) {
  const i = Math.min(Math.floor(Math.log(n) / Math.log(1024)), units.length - 1);
  return `${(n / Math.pow(1024, i)).toFixed(2)} ${units[i]}`;
}

// Size text with translated units ("UNIT_B" ... "UNIT_TB"), each falling back to its letters.
export function convertBytes(bytes, translate = () => null) {
  const n = Number(bytes) || 0;
  const units = UNITS.map((u) => translate(`UNIT_${u}`) || u);
  if (n <= 0) return translate('UNIT_B') ? `0 ${units[0]}` : '0 Byte';
  return scaled(n, units);
}

// Size text with the plain units.
export function convertBytes2(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 0) return '0 Byte';
  return scaled(n, UNITS);
}

// Index numbers of the fixed locations of the home view.
export const LOCATION = { RECYCLE: 256, DESKTOP: 257, FOLDER: 258, WECHAT: 255, OFFICE: 254, DOWNLOAD: 253 };

// True for a place picked on the home view (a folder, the Recycle Bin, an
// application's files), false for a disk or partition.
export function isLocationPick(index) {
  return Object.values(LOCATION).includes(index);
}

// The scan's path filter for a chosen row: folders lose their drive and end in "/".
export function pathFilterFor(index, folder) {
  switch (index) {
    case LOCATION.FOLDER:
    case LOCATION.DESKTOP: {
      const f = String(folder || '');
      const rest = f.slice(2);
      return f.length > 3 ? `${rest}/` : rest;
    }
    case LOCATION.WECHAT: return '*wechat*';
    case LOCATION.OFFICE: return '*office*';
    case LOCATION.DOWNLOAD: return '*download*';
    default: return '';
  }
}

// The partition of a drive-form path ("D:/work" -> the partition whose drive is "D:").
export function partitionOfPath(partitions, path) {
  const p = String(path || '');
  if (p.length < 2 || p[1] !== ':') return null;
  const drive = p.slice(0, 2).toUpperCase();
  return partitions.find((x) => String(x.drive || '').slice(0, 2).toUpperCase() === drive) || null;
}

// Percentage of used space, 0 to 100.
export function usedPercent(used, total) {
  const t = Number(total) || 0;
  if (t <= 0) return 0;
  return Math.max(0, Math.min(100, (Number(used) || 0) * 100 / t));
}

// Progress percent as the status line shows it.
export function percentText(percent) {
  const p = Number(percent);
  return (Number.isFinite(p) ? p : 0).toFixed(2);
}

// The icon extension of a file row: what follows the last '.', "unknown_ext"
// when longer than 5 characters, "unknown_file" when empty.
export function iconExt(ext) {
  const s = String(ext || '');
  const e = s.slice(s.lastIndexOf('.') + 1);
  if (!e) return 'unknown_file';
  return e.length > 5 ? 'unknown_ext' : e;
}

const two = (n) => String(n).padStart(2, '0');

// "YYYY-MM-DD hh:mm:ss" in local time.
export function localDateText(d) {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// The range of a date item: 0 today, 1 past week, 2 past month, 3 past year;
// from that day's start to tomorrow's start.
export function dateRange(idx, now = new Date()) {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const end = new Date(today);
  end.setDate(end.getDate() + 1);
  const start = new Date(today);
  if (idx === 1) start.setDate(start.getDate() - 7);
  else if (idx === 2) start.setMonth(start.getMonth() - 1);
  else if (idx === 3) start.setFullYear(start.getFullYear() - 1);
  return [localDateText(start), localDateText(end)];
}

// A day of a date field ("YYYY-MM-DD") at 00:00 in the range form.
export function dayText(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value || ''));
  return m ? `${m[1]}-${m[2]}-${m[3]} 00:00:00` : '';
}

const KB = 1024;
const MB = 1024 * KB;
const GB = 1024 * MB;
// The largest bound: the program reads it as the largest unsigned size, so
// no file is too big for the last range.
export const OPEN_BOUND = -1;
export const SIZE_RANGES = [[0, 512 * KB], [512 * KB, MB], [MB, 512 * MB], [512 * MB, GB], [GB, OPEN_BOUND]];

// The [min, max] pairs of the ticked size boxes, in box order.
export function sizeRanges(ticked) {
  return SIZE_RANGES.filter((_, i) => ticked[i]);
}

const MARK_OPEN = '<b style="color: red; background-color: yellow">';
const MARK_CLOSE = '</b>';
const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const unescape = (s) => s.replace(/&(amp|lt|gt|quot|#39);/g, (m) => ENTITIES[m]);

// A highlighted search name (escaped text with the program's match marks)
// as [text, marked] pieces. Only the exact marks are honoured; everything
// else ends up as text.
export function highlightPieces(markup) {
  const pieces = [];
  let rest = String(markup || '');
  while (rest.length) {
    const at = rest.indexOf(MARK_OPEN);
    if (at < 0) { pieces.push([unescape(rest), false]); break; }
    if (at > 0) pieces.push([unescape(rest.slice(0, at)), false]);
    rest = rest.slice(at + MARK_OPEN.length);
    const end = rest.indexOf(MARK_CLOSE);
    if (end < 0) { pieces.push([unescape(rest), true]); break; }
    pieces.push([unescape(rest.slice(0, end)), true]);
    rest = rest.slice(end + MARK_CLOSE.length);
  }
  return pieces;
}

// MB as the recovery dialog shows it.
export const mb = (v) => Math.round((Number(v) || 0) / 1024 / 1024);

// A whole e-mail address: name@domain.tld with a tld of two or more letters.
export function isValidEmail(text) {
  return /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/.test(String(text));
}

// Whether version is newer than current: both split at '.', the same number
// of parts, compared as numbers left to right; only the first two parts
// when bigChange is set.
export function hasNewVersion(version, current, bigChange) {
  const a = String(version).split('.');
  const b = String(current).split('.');
  if (a.length !== b.length) return false;
  const n = bigChange ? Math.min(2, a.length) : a.length;
  for (let i = 0; i < n; i += 1) {
    const x = Number(a[i]);
    const y = Number(b[i]);
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

// Whether a list of defective versions (an array, or a text of versions
// separated by commas, semicolons or blanks) names this version exactly.
export function listsVersion(list, version) {
  if (list === undefined || list === null || list === '') return false;
  const items = Array.isArray(list) ? list.map(String) : String(list).split(/[\s,;]+/);
  return items.includes(String(version));
}
