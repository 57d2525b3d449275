// Columns of a grid table take the widths the user drags their header edges
// to. A column and its right neighbour share each change, so the table keeps
// its width; the last column still takes what the window adds later.
import { el } from '../js/dom.js';

export function columnResizer(table, head, { min = 40 } = {}) {
  const cells = [...head.children];
  cells.slice(0, -1).forEach((cell, i) => {
    const grip = el('span', { class: 'col_grip', 'aria-hidden': 'true' });
    cell.append(grip);
    // Dragging a grip never sorts by its column.
    grip.addEventListener('click', (e) => e.stopPropagation());
    grip.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      const widths = cells.map((c) => c.getBoundingClientRect().width);
      const startX = e.clientX;
      const move = (ev) => {
        const w = widths.slice();
        const d = Math.max(min - w[i], Math.min(ev.clientX - startX, w[i + 1] - min));
        w[i] += d;
        w[i + 1] -= d;
        const cols = w.map((x) => `${Math.round(x)}px`);
        cols[cols.length - 1] = `minmax(${cols[cols.length - 1]}, 1fr)`;
        table.style.setProperty('--cols', cols.join(' '));
      };
      const up = () => {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', up, true);
      };
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', up, true);
    });
  });
}
