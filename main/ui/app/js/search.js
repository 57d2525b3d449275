// The search box: a search fills the list with the matching files of the
// whole catalogue; clearing it shows the node again.
import { $, show } from './dom.js';
import { call } from './native.js';
import { setAttrText } from '../locales/lang.js';
import { state } from './state.js';
import { listState, selectFile } from './list_state.js';
import { loading, refresh, setInfo, update } from './file_list.js';

export async function search(text) {
  if (!text || listState.list_loading) return;
  listState.data_static = [];
  loading(true);
  selectFile(null);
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

// Empties the box and hides its reset icon; the list is left as it is.
export function emptySearchBox() {
  $('#search_input').value = '';
  show($('#ipt_reset'), false);
}

export function mountSearch() {
  const input = $('#search_input');
  setAttrText(input, 'placeholder', 'SC_FLTSEARCH');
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
