// The count of ticked files, shown beside the recover button.
import { $ } from './dom.js';
import { T } from '../locales/lang.js';

let checkCount = 0;

export function show_check_files(count) {
  checkCount = Number(count) || 0;
  const box = $('#sel_count');
  box.replaceChildren();
  if (checkCount) box.append(' | ', T('RE_HASSEL'), ` ${checkCount} `, T('RE_HASSELF'));
  box.dataset.count = String(checkCount);
}
