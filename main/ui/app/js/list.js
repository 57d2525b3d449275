// The results view: puts the trees, the file list, the path bar, the
// filters, the search box and the sorting headers in place, binds them to
// the catalogue node shown (set_root), switches between the folder and the
// category catalogue, and follows the scan and recovery news. Rows are asked
// of the program one by one for what is in view; every name, path and label
// from a disk is shown as text.
import { $ } from './dom.js';
import { call } from './native.js';
import { columnResizer } from '../component/colresizer.js';
import { state } from './state.js';
import { catalogIndex, listState, selectFile } from './list_state.js';
import { show_check_files } from './ticks.js';
import { mountTrees, redrawTrees, refreshTypeTree, showTree, trees } from './tree.js';
import { fileList, loading, mountFileList, redrawList, refresh, registerNotices, setInfo, showFromStart } from './file_list.js';
import { clearPath, lastPathNode, mountPathBar, pathBar, setPath } from './path_bar.js';
import { clearFilterMarks, mountFilters } from './filters.js';
import { emptySearchBox, mountSearch, search_clear } from './search.js';
import { clearSortMarks, mountSorting } from './sorting.js';
import { listen, pageEvents } from './events.js';
import { initPreview } from './preview.js';

let classBound = false;
// Numbers the openings of a node: the answer of one the page has asked past
// is not taken, and a binding the page makes on its own gives way to a
// folder opened while it was getting ready.
let rootAsks = 0;

// Binds the list to a node of the shown catalogue.
export async function set_root(node, force) {
  if (!node || (node === listState.root_node && !force)) return;
  const ask = ++rootAsks;
  if (!force) {
    clearFilterMarks();
    clearSortMarks();
  }
  listState.data_static = [];
  loading(true);
  const done = () => {
    if (ask !== rootAsks) return;
    loading(false);
    listState.root_node = node;
    selectFile(null);
    setInfo(null);
    showFromStart();
  };
  const nodes = await call('dirlist_set_root_async', [catalogIndex(), node, done], []);
  if (ask !== rootAsks) return;
  if (Array.isArray(nodes)) {
    setPath(nodes);
  } else {
    loading(false);
  }
  state.searching = false;
}

// Binds the list to the node lookup() gives, unless a node is opened before
// it answers.
async function bindDefault(lookup) {
  const asked = rootAsks;
  const node = await lookup();
  if (node && asked === rootAsks) await set_root(Number(node), true);
}

// The list's start state, as after a return to the home view.
export function init() {
  rootAsks += 1;
  listState.root_node = 0;
  listState.data_static = [];
  listState.list_loading = false;
  selectFile(null);
  state.searching = false;
  loading(false);
  setInfo(null);
  clearPath();
  showFromStart();
}

// --- tabs --------------------------------------------------------------------

async function folderTab(fromReset) {
  state.catalog = 'folder';
  $('#type_path').classList.add('active');
  $('#type_type').classList.remove('active');
  showTree('folder');
  if (fromReset) return;
  await search_clear();
  setPath(await call('get_current_node', [0], []));
  listState.root_node = lastPathNode() || listState.root_node;
  refresh();
}

async function classTab() {
  state.catalog = 'class';
  $('#type_type').classList.add('active');
  $('#type_path').classList.remove('active');
  showTree('class');
  refreshTypeTree();
  if (!classBound) {
    classBound = true;
    await bindDefault(() => call('class_tree_root', [], 0));
    return;
  }
  await search_clear();
  setPath(await call('get_current_node', [1], []));
  listState.root_node = lastPathNode() || listState.root_node;
  refresh();
}

// --- mounting ----------------------------------------------------------------

async function bindScanRoot() {
  await bindDefault(async () => {
    const root = await call('dir_tree_root', [], 0);
    if (root) await registerNotices();
    return root;
  });
}

export function initList() {
  mountTrees({ onTicked: () => redrawList(), onOpen: (node) => set_root(node, false) });
  mountFileList({ onOpen: (node) => set_root(node, false) });
  mountPathBar((key) => set_root(key, false));
  mountFilters();
  mountSearch();

  $('#type_path').addEventListener('click', () => folderTab(false));
  $('#type_type').addEventListener('click', () => classTab());
  columnResizer($('.detail_table'), $('.detail_table .dt_head'));
  // The highlighted place now holds another file: nothing stays highlighted
  // or described.
  mountSorting(() => {
    selectFile(null);
    fileList().current = -1;
    setInfo(null);
    redrawList();
  });
  $('#file_sel').addEventListener('change', async (e) => {
    if (!listState.root_node) return;
    const n = await call('class_tree_check', [listState.root_node, e.target.checked ? 1 : 0], 0);
    show_check_files(n);
    refresh();
    redrawTrees();
  });
  $('#detail_toggle').addEventListener('click', () => {
    $('#detail_toggle').classList.toggle('collapse');
    $('#detail_view').classList.toggle('close');
  });

  listen(pageEvents.treesRedraw, () => {
    redrawTrees();
    // A scan started right after a return may have been bound before the
    // program let go of the old results: bind once the root is there.
    if (!listState.root_node && !listState.list_loading && state.page === 'scan') bindScanRoot();
  });
  listen(pageEvents.scanStarted, () => {
    classBound = false;
    show_check_files(0);
    $('#file_sel').checked = false;
    emptySearchBox();
    init();
    redrawTrees();
    bindScanRoot();
  });
  listen(pageEvents.scanEnded, () => {
    folderTab(true);
    redrawTrees();
  });
  listen(pageEvents.listReset, () => {
    init();
    show_check_files(0);
  });
  // The recovery dialog has unticked the files it copied.
  listen(pageEvents.resultsChanged, () => {
    redrawTrees();
    refresh();
  });
  registerNotices();
  show_check_files(0);
  initPreview();
}

export const lists = { get dirTree() { return trees.dirTree; }, get typeTree() { return trees.typeTree; }, get listview() { return fileList(); }, get pathbar() { return pathBar(); } };
