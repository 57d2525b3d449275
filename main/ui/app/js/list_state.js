// The file list's state, shared by the list's parts and the preview dialog.
import { state } from './state.js';

export const listState = {
  root_node: 0,
  data_static: [],
  list_loading: false,
};

// The catalogue the list follows: 0 the folders, 1 the categories.
export const catalogIndex = () => (state.catalog === 'class' ? 1 : 0);

// The row last clicked in the list (or whose menu was opened); the preview
// dialog opens on it. Null once the list shows other rows.
let selected = null;

export const selectedFile = () => selected;

export function selectFile(file) {
  selected = file || null;
}
