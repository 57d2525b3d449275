// The file list's state, shared by the list's parts and the preview dialog.
import { state } from './state.js';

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

// The catalogue the list follows: 0 the folders, 1 the categories.
export const catalogIndex = () => (state.catalog === 'class' ? 1 : 0);
