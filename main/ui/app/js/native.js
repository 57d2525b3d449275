// Calls into the program. Every native answers through a promise; one that
// fails (not built yet, or an error) is logged and gives the fallback, so a
// view never hangs on it.
export const cpp = (globalThis.Window && Window.this && Window.this.frame) || {};
globalThis.cpp = cpp;

export const failures = [];

export async function call(name, args = [], fallback = undefined) {
  try {
    if (typeof cpp[name] !== 'function') throw new Error('no such native');
    return await cpp[name](...args);
  } catch (e) {
    failures.push({ name, message: e && e.message });
    console.warn(`native ${name} failed: ${e && e.message}`);
    return fallback;
  }
}
