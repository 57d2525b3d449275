// The folder and category trees beside the list. A tick redraws both trees
// and tells the list; a click opens the node in the list.
import { $, el, show } from './dom.js';
import { call } from './native.js';
import { VirtualList } from '../component/vlist.js';
import { pictureOf } from '../component/pathselector.js';
import { show_check_files } from './ticks.js';

let dirTree = null;
let typeTree = null;

function treeRow(kind, data) {
  const alias = data.alias && typeof data.alias === 'object' ? data.alias : null;
  const arrow = el('span', { class: `tr_arrow${data.expanded === undefined ? '' : data.expanded ? ' open' : ' closed'}` });
  const box = el('input', { type: 'checkbox', class: 'tr_check' });
  // Ticked when every file below is, partly when some are.
  box.checked = !!data.checked;
  box.indeterminate = !data.checked && !!data.partial;
  const picture = el('img', { class: 'tr_icon', alt: '', src: alias && alias.icon ? pictureOf(alias.icon) : 'img/scan/folder_normal.png' });
  const title = el('span', { class: 'tr_title', text: alias && alias.name ? alias.name : String(data.name ?? '') });
  const count = el('span', { class: 'tr_count', text: String(data.count ?? 0) });
  const row = el('div', { class: 'tree_row' }, arrow, box, picture, title, count);
  row.style.paddingLeft = `${(Number(data.level) || 0) * 10 + 4}px`;
  row.dataset.key = String(data.key);
  if (kind === 'class') picture.classList.add('small');
  return row;
}

// onTicked() after a tick has been shown; onOpen(node) for a clicked row.
function makeTree(kind, { onTicked, onOpen }) {
  const prefix = kind === 'folder' ? 'dir' : 'class';
  const tree = new VirtualList({
    className: `tree tree_${kind}`,
    rowHeight: 28,
    source: {
      count: () => call(`${prefix}_tree_size`, [], 0),
      row: (i) => call(`${prefix}_tree_at`, [i], null),
    },
    render: (data, index, current) => treeRow(kind, data),
    onclick: async (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.classList.contains('tr_check')) {
        const n = await call(`${prefix}_tree_check`, [data.key, target.checked ? 1 : 0], 0);
        show_check_files(n);
        redrawTrees();
        onTicked();
        return;
      }
      if (target && target.classList.contains('tr_arrow')) {
        await toggle(tree, prefix, data);
        return;
      }
      tree.current = index;
      tree.schedule(false);
      setTimeout(() => onOpen(kind === 'folder' ? Number(data.key) : data.key), 0);
    },
    ondblclick: (data, index, e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && (target.classList.contains('tr_check') || target.classList.contains('tr_arrow'))) return;
      toggle(tree, prefix, data);
    },
  });
  return tree;
}

async function toggle(tree, prefix, data) {
  if (!data.key) return;
  await call(`${prefix}_tree_toggle`, [data.key], 0);
  await tree.refresh();
}

export function redrawTrees() {
  if (dirTree) dirTree.refresh();
  if (typeTree) typeTree.refresh();
}

// Shows the tree of one catalogue ('folder' or 'class') and hides the other.
export function showTree(kind) {
  show(dirTree.element, kind === 'folder');
  show(typeTree.element, kind !== 'folder');
}

export function refreshTypeTree() {
  typeTree.refresh();
}

// Puts both trees in place of #dir_list and #type_list, the folder tree shown.
export function mountTrees(handlers) {
  dirTree = makeTree('folder', handlers);
  typeTree = makeTree('class', handlers);
  dirTree.element.id = 'dir_list';
  typeTree.element.id = 'type_list';
  show(typeTree.element, false);
  $('#dir_list').replaceWith(dirTree.element);
  $('#type_list').replaceWith(typeTree.element);
}

export const trees = { get dirTree() { return dirTree; }, get typeTree() { return typeTree; } };
