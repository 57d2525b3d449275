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
