// The file list's state, shared by the list's parts and the preview dialog.
import { state } from './state.js';

export const listState = {
  root_node: 0,
  data_static: [],
  list_loading: false,
  clicked: null,
};

// The catalogue the list follows: 0 the folders, 1 the categories.
export const catalogIndex = () => (state.catalog === 'class' ? 1 : 0);
