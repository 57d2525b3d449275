// The system calls the menu and its dialogs make, and the one way the page
// opens a web address.
import { call } from './native.js';
import { isWebAddress } from './settings.js';

// What the menu asks of the system, in one place so a test can stand in for it.
export const menuHooks = {
  launch: (commandLine) => call('launch_exec', ['', commandLine], false),
  wechatPath: () => call('get_wechat_path', [], ''),
  testCrash: () => call('test_crash', []),
  closeWindow: () => Window.this.close(),
};

// A web address in the default browser; the app's own view never leaves its pages.
export async function openLink(url) {
  if (!isWebAddress(url)) {
    console.warn('link refused: not a web address');
    return false;
  }
  return (await menuHooks.launch(`explorer.exe "${url}"`)) === true;
}
