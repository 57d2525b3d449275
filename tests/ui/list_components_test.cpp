// The list components under the mouse, in the real engine: dragging below
// or above a virtual list scrolls it, and header edges resize columns
// without sorting.
#include <gtest/gtest.h>

#include "tests/ui/ui_harness.h"

namespace {

// The list gets 1000 rows of 20 px in a box 200 px high, so about ten rows show and there is
// plenty left to scroll. It is kept in window.testList so that the later scripts can reach it, and
// dataset.first tells which row is at the top.
TEST(ListComponents, HoldingThePressedMouseBelowTheListScrollsItRowByRow) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_EQ(ui.eval(R"JS(
      const { VirtualList } = await import('./component/vlist.js');
      const list = new VirtualList({
        rowHeight: 20,
        source: { count: () => 1000, row: (i) => ({ i }) },
        render: (d) => { const r = document.createElement('div'); r.textContent = 'row ' + d.i; return r; },
      });
      Object.assign(list.element.style, { position: 'fixed', left: '10px', top: '10px', width: '200px',
                                          height: '200px', overflow: 'auto', zIndex: 99999, background: '#fff' });
      document.body.append(list.element);
      window.testList = list;
      await list.refresh();
      return list.element.dataset.first;
    )JS"),
              "\"0\"");
    // Press on a row, then hold the mouse below the list.
    ui.eval(R"JS(
      const el = testList.element, box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: box.left + 5, clientY: box.top + 5 }));
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: box.left + 5, clientY: box.bottom + 40 }));
      return 1;
    )JS");
    // A single mousemove 40 px below the box is sent, so reaching row 3 shows that the list goes
    // on scrolling while the mouse is held still.
    EXPECT_TRUE(ui.wait_for("return Number(testList.element.dataset.first) >= 3"));
    // Released: the list stays where it is.
    ui.eval("document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); return 1");
    // The 150 ms pause lets a step already under way finish before the resting row is read; the
    // same row 300 ms later shows that the scrolling has ended.
    const std::string stopped =
        ui.eval("await new Promise((r) => setTimeout(r, 150)); return testList.element.dataset.first");
    EXPECT_EQ(ui.eval("await new Promise((r) => setTimeout(r, 300)); return testList.element.dataset.first"), stopped);
    // Above the list it goes back towards the start, and never past it.
    ui.eval(R"JS(
      const el = testList.element, box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: box.left + 5, clientY: box.top + 5 }));
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: box.left + 5, clientY: box.top - 40 }));
      return 1;
    )JS");
    // The list rests at row 3 or further here, so row 0 can only be reached by scrolling back.
    EXPECT_TRUE(ui.wait_for("return testList.element.dataset.first === '0'"));
    // The button stays down for another 200 ms at the start of the list, which gives a step past
    // row 0 time to show.
    ui.eval(
        "await new Promise((r) => setTimeout(r, 200)); "
        "document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); return 1");
    EXPECT_EQ(ui.eval("return testList.element.dataset.first"), "\"0\"");
}

// A drag trades width between the two columns beside the edge. 50 px right turns 200 and 100 into
// 250 and 50; 500 px left then takes just 10 from the second column, whose minimum is 40, and the
// third grows from 100 to 110. Each drag ends with a click on the grip, and the count of 0 shows
// that this click does not reach the header's own listener.
TEST(ListComponents, DraggingAHeaderEdgeResizesTwoColumnsAndDoesNotSort) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    // The first three columns take 400 of the 600 px, which leaves the last one exactly its
    // minimum of 200.
    EXPECT_EQ(ui.eval(R"JS(
      const { columnResizer } = await import('./component/colresizer.js');
      const table = document.createElement('div');
      table.className = 'detail_table';
      table.style.cssText = 'position: fixed; left: 0; top: 0; width: 600px; z-index: 99999; background: #fff;' +
                            '--cols: 200px 100px 100px minmax(200px, 1fr)';
      const head = document.createElement('div');
      head.className = 'dt_head';
      for (const k of ['a', 'b', 'c', 'd']) {
        const c = document.createElement('div');
        c.className = 'th';
        c.textContent = k;
        head.append(c);
      }
      table.append(head);
      document.body.append(table);
      window.testHead = head;
      window.sorted = 0;
      head.addEventListener('click', (e) => { if (e.target.closest('.th')) window.sorted += 1; });
      columnResizer(table, head, { min: 40 });
      window.widths = () => [...head.children].map((c) => Math.round(c.getBoundingClientRect().width));
      return widths();
    )JS"),
              "[200,100,100,200]");
    // Drag the first column's edge 50 px right, then the second's far left (held at the minimum).
    EXPECT_EQ(ui.eval(R"JS(
      const drag = (i, dx) => {
        const g = testHead.querySelectorAll('.col_grip')[i], box = g.getBoundingClientRect();
        g.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: box.left, clientY: box.top }));
        document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: box.left + dx, clientY: box.top }));
        document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
        g.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      };
      drag(0, 50);
      const first = widths();
      drag(1, -500);
      return [first, widths(), sorted];
    )JS"),
              "[[250,50,100,200],[250,40,110,200],0]");
}

}  // namespace
