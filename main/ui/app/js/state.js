// Page-wide state shared by the views.
export const state = {
  page: 'home',
  catalog: 'folder',
  step: -1,
  raw_step: -1,
  select_disk: null,
  select_index: -1,
  scan_kind: 'partition', // or 'disk'
  searching: false,       // the list shows search results
  path_filter: '',
  stopped: false,        // scan reports are ignored while set
  scan_canceled: false,
  scaned_sum: 0,
  scaned_size: 0,
  res_cache_list: [],
  international: false,
  profile: null,         // the distribution profile
  in_debug: false,
};
