// The path bar above the list: the nodes from the catalogue's root down to
// the node shown; a click on one opens it.
import { $ } from './dom.js';
import { PathSelector } from '../component/pathselector.js';

let pathbar = null;

export function setPath(nodes) {
  pathbar.set(nodes);
}

export function clearPath() {
  pathbar.clear();
}

// The key of the last node on the bar, 0 when it is empty.
export function lastPathNode() {
  const nodes = pathbar.nodes.slice(-1);
  return nodes.length ? nodes[0].key : 0;
}

// onselect(node) for a clicked node.
export function mountPathBar(onselect) {
  pathbar = new PathSelector({ onselect });
  $('#pathselector').replaceChildren(pathbar.element);
}

export const pathBar = () => pathbar;
