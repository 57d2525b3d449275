// News between page modules that must not import each other: the sender
// announces, whoever shows the results listens. Listeners run at once, in
// the order they were added, before announce returns.
export const pageEvents = {
  scanStarted: 'scan-started',
  scanEnded: 'scan-ended',
  // While a scan runs: the trees have grown.
  treesRedraw: 'trees-redraw',
  // Back to the home view: the results are let go.
  listReset: 'list-reset',
  // Ticks or recovered files changed: trees and list show them again.
  resultsChanged: 'results-changed',
};

export function announce(name, detail) {
  document.dispatchEvent(new CustomEvent(name, { detail }));
}

export function listen(name, fn) {
  document.addEventListener(name, (e) => fn(e.detail));
}
