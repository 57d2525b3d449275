/*
 * Builds the page side of the script bridge by filling placeholders in a fixed script. A published
 * native called in the page goes through send, which numbers the call, encodes its arguments and
 * posts them as JSON; the reply either rejects the promise with e or resolves it with v. Functions
 * among the arguments stay in a map under an id, and native code reaches them through __kit.invoke
 * and drops them through __kit.release. The script also provides the window controls and turns
 * mouse presses on borders and drag areas into window moves and resizes.
 */
#include "platform/kit/bridge_script.h"

#include "platform/kit/value.h"

namespace kit {

namespace {
// Arguments travel as JSON: undefined as {"$u":1}, a function as {"$fn":id}
// kept in the page until the native side releases it.
constexpr const char* script_body = R"JS(
(() => {
  if (window.__kit) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kit;
  if (!channel) return;
  const functions = new Map();  // id -> [function, id of the call that passed it]
  const pending = new Set();      // calls whose reply has not been handled
  const backlog = [];             // callback calls held until their call's reply
  let next_id = 1;
  let next_call = 1;
  const encode = (v, depth, call) => {
    if (depth > 64) return null;
    if (v === undefined) return { $u: 1 };
    if (typeof v === 'function') { const id = next_id++; functions.set(id, [v, call]); return { $fn: id }; }
    if (typeof v === 'bigint') return v.toString();
    if (v === null || typeof v !== 'object') return v;
    if (Array.isArray(v)) return v.map((x) => encode(x, depth + 1, call));
    if (typeof v.toJSON === 'function') return v.toJSON();
    const o = {};
    for (const k of Object.keys(v)) o[k] = encode(v[k], depth + 1, call);
    return o;
  };
  const run = (f, args) => {
    try { f(...args); } catch (e) { setTimeout(() => { throw e; }); }
  };
  // A callback never overtakes the reply of the call it was passed to, nor
  // an earlier callback still held back.
  const flush = () => {
    while (backlog.length && !pending.has(backlog[0][1])) {
      const [f, , args] = backlog.shift();
      run(f, args);
    }
  };
  const send = async (name, args) => {
    const call = next_call++;
    pending.add(call);
    try {
      const text = await channel.postMessage(JSON.stringify({ m: name, a: encode(Array.from(args), 0, call) }));
      const r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, 'e')) throw new Error(r.e);
      return r.v;
    } finally {
      pending.delete(call);
      if (backlog.length) setTimeout(flush);
    }
  };
  let closeHandler = null;
  const kit = {
    // The window manager asked to close a window whose page claimed that.
    closeRequested() {
      if (closeHandler) closeHandler();
      else send('$kit.close', []).catch(() => {});
    },
    // The window was maximized or restored, from the page or from outside.
    stateChanged(maximized) {
      window.dispatchEvent(new CustomEvent('kit-windowstate', { detail: { maximized: !!maximized } }));
    },
    invoke(id, args) {
      const entry = functions.get(id);
      if (!entry) return;
      const [f, call] = entry;
      if (backlog.length || pending.has(call)) backlog.push([f, call, args]);
      else run(f, args);
    },
    release(id) { functions.delete(id); },
  };
  Object.defineProperty(window, '__kit', { value: Object.freeze(kit) });
  const natives = {};
  for (const [name, arity] of __METHODS__) {
    const f = function (...args) { return send(name, args); };
    Object.defineProperty(f, 'length', { value: arity });
    natives[name] = f;
  }
  const win = {
    close: () => send('$kit.close', []),
    // fn runs instead of closing when the user closes the window from outside
    // the page; the page closes it itself once it is done.
    onCloseRequest: (fn) => {
      closeHandler = typeof fn === 'function' ? fn : null;
      return send('$kit.claimClose', [!!closeHandler]);
    },
    minimize: () => send('$kit.minimize', []),
    toggleMaximize: () => send('$kit.maximize', []),
    isMaximized: () => send('$kit.maximized', []),
    argv: Object.freeze(__ARGV__),
  };
  win[__CLASS__] = Object.freeze(natives);
  try { Object.defineProperty(window.Window, 'this', { value: Object.freeze(win) }); } catch (e) {}
  // Undecorated window: elements marked data-kit-drag move it, borders resize it.
  const interactive = 'button,a,input,select,textarea,[data-kit-nodrag]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const b = 5, w = window.innerWidth, h = window.innerHeight;
    const top = e.clientY < b, bottom = e.clientY >= h - b, left = e.clientX < b, right = e.clientX >= w - b;
    if (top || bottom || left || right) {
      // GdkWindowEdge order
      const edge = top ? (left ? 0 : right ? 2 : 1) : bottom ? (left ? 5 : right ? 7 : 6) : left ? 3 : 4;
      send('$kit.resize', [edge]).catch(() => {});
      e.preventDefault();
      return;
    }
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('[data-kit-drag]') && !t.closest(interactive)) {
      send('$kit.move', []).catch(() => {});
      e.preventDefault();
    }
  }, true);
})();
)JS";

// Replaces each occurrence of from in place. from must not be empty, since an empty string matches
// at every position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself contains from is
    // not expanded again.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}
}  // namespace

// The script returns early if __kit already exists or the message channel is missing, so a second
// injection into the same page changes nothing. Each page starts with its own function and call
// ids at 1, which means an id has no meaning outside the page that issued it.
std::string bridge_script(const passport& p, const std::vector<std::string>& argv) {
    value list = value::array();
    for (const auto& m : p.methods) {
        // The order inside the pair matters, as the script destructures it as [name, arity]. A
        // method "open" with arity 2 becomes ["open",2], and the 2 ends up as the length property
        // of the page's function.
        value entry = value::array();
        entry.append(value::from_utf8(m.name));
        entry.append(value::integer(m.arity));
        list.append(entry);
    }
    // Spliced in as an array literal, which the page sees frozen as Window.this.argv.
    value args = value::array();
    for (const auto& a : argv) args.append(value::from_utf8(a));
    // Works on a copy, so the shared text keeps its placeholders for the next window. In that
    // text, a callback invoked while its call is still pending goes to the backlog: if call 1
    // passed a function and native code invokes it before replying, it waits until the reply
    // removes 1 from pending. The flush is put on a timer so that page code awaiting the reply
    // runs first.
    std::string script = script_body;
    replace_all(script, "__METHODS__", list.to_json());
    // to_json adds the quotes, so the placeholder becomes a string literal used as a property key;
    // without a class name the natives appear under Window.this.frame.
    replace_all(script, "__CLASS__", value::from_utf8(p.class_name.empty() ? "frame" : p.class_name).to_json());
    // Last, so text inside the arguments is never taken for a placeholder.
    replace_all(script, "__ARGV__", args.to_json());
    return script;
}

}  // namespace kit
