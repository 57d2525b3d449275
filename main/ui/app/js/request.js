// Requests of the pages to the maker's server API (through the program's
// TLS sender) and to the product site (version file and package check).
import { call } from './native.js';
import { pageSettings } from './settings.js';

// Channels whose installs are counted.
const TRACED_CHANNELS = ['011', '012', '013', '014', '015', '016', '017', '018', '019', '020'];
const PRODUCT_CODE = 'TAVRIN_RESTOMEL_WIN';
const UPDATE_FOLDER = '/upgrade/restomel/';

// {name: value} as the array of "name: value" lines the sender takes.
export function headerLines(headers) {
  return Object.entries(headers || {}).map(([k, v]) => `${k}: ${v}`);
}

// {key: value} as a form body; both sides percent-encoded (UTF-8).
export function formBody(fields) {
  return Object.entries(fields || {})
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v === undefined || v === null ? '' : String(v))}`)
    .join('&');
}

export function isTracedChannel(channel) {
  return TRACED_CHANNELS.includes(String(channel));
}

// The product site's update folder; empty when the deployment names no site.
export function updateFolder(site) {
  const s = String(site || '').replace(/\/+$/, '');
  return s ? s + UPDATE_FOLDER : '';
}

// What the pages take for a reply that never came or cannot be read.
const failedReply = (message) => ({ status_code: 0, message, data: null });

function parseReply(text) {
  if (text && typeof text === 'object') return text;
  try {
    const r = JSON.parse(String(text));
    return r && typeof r === 'object' ? r : failedReply('bad reply');
  } catch (e) {
    return failedReply('bad reply');
  }
}

export class tls_api {
  constructor() {
    this.serial = '';
    this.machine_code = '';
    this.trace_code = '';
    this.channel_id = '';
    this.adsDl = '';
    this.settings = {};
    // The program's sender; a test stands in for it here.
    this.transport = (method, path, headers, body, cb) => call('api_request', [method, path, headers, body, cb], null);
    this.ready = this.load();
  }

  async load() {
    this.settings = await pageSettings();
    if (!this.serial) this.serial = String(this.settings.goods_serial || '');
    this.machine_code = String(await call('get_machine_code', [], ''));
    this.trace_code = String(await call('get_trace_code', [], ''));
    this.channel_id = String(await call('get_channel_id', [], '000'));
    this.adsDl = String(await call('hash_get', [this.xHash('adsDl')], ''));
  }

  async setProfile(profile) {
    await this.ready;
    if (profile && profile.serial) this.serial = String(profile.serial);
    await call('set_i18n', [!!(profile && profile.i18n)]);
  }

  xHash(flag) {
    return this.trace_code + flag;
  }

  isTraceLimit() {
    return isTracedChannel(this.channel_id);
  }

  // True when the sender took the request. cb gets the parsed reply; a
  // request the sender refused gets a failed reply too, so no caller waits
  // for ever.
  async request(method, path, headers, body, cb) {
    const done = (text) => { if (cb) cb(parseReply(text)); };
    const answer = await this.transport(method, path, JSON.stringify(headerLines(headers)), formBody(body), done);
    if (answer === 'submitted') return true;
    if (cb) cb(failedReply('not submitted'));
    return false;
  }

  async getNewVersion(cb) {
    await this.ready;
    return this.request('POST', '/api/client/version/query', { 'Goods-Serial': this.serial }, {}, cb);
  }

  async getAdsLink(cb) {
    await this.ready;
    const part = String(this.settings.ads_goods_path || '');
    return this.request('POST', `/api/client/goods/${encodeURIComponent(part)}`, { 'Goods-Serial': this.serial }, {}, cb);
  }

  // The install count: once per machine and trace code, only for the
  // counted channels; tried again at the next start until accepted.
  async traceSteupAndStartup(cb) {
    await this.ready;
    if (!this.isTraceLimit() || this.adsDl === '1') return false;
    return this.request('POST', '/api/client/adsDl', { 'Goods-Serial': this.serial },
      { download_mark: this.trace_code, machine_code: this.machine_code }, async (reply) => {
        if (reply && reply.status_code === 200) {
          this.adsDl = '1';
          await call('hash_set', [this.xHash('adsDl'), '1']);
        }
        if (cb) cb(reply);
      });
  }

  async submit_feedback(email, content, attachment, cb) {
    await this.ready;
    const os = String(await call('get_os_version', [], ''));
    return this.request('POST', '/api/web/feedback/store', { 'Machine-Code': this.machine_code }, {
      email, product_code: PRODUCT_CODE, feedback_content: content, os_version: os, annex_url: attachment || '',
    }, cb);
  }

  updateFolder() {
    return updateFolder(this.settings.product_site_url);
  }

  // cb gets {status, body}, or false when the file could not be fetched.
  async query_latest_version(cb) {
    await this.ready;
    const folder = this.updateFolder();
    let reply = false;
    if (folder) {
      try {
        const r = await globalThis.fetch(`${folder}version.xml?${Math.random()}`, { cache: 'no-cache' });
        reply = { status: r.status, body: await r.text() };
      } catch (e) {
        reply = false;
      }
    }
    cb(reply);
  }

  // cb gets {status}; a failed request calls nothing.
  async query_package_exist(url, cb) {
    let r;
    try {
      r = await globalThis.fetch(`${url}?${Math.random()}`, { method: 'HEAD', cache: 'no-cache' });
    } catch (e) {
      return;
    }
    cb({ status: r.status });
  }
}

// The pages' one request object, made by the main script at load.
export let api = null;

export function createApi() {
  api = new tls_api();
  globalThis.api = api;
  return api;
}
