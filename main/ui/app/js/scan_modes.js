// The scan's stages and the carver's steps as the progress reports give
// them (scan_state.h and engine_api.h hold the same names and numbers).
export const SCAN_MODE = Object.freeze({
  ending: 0,
  folders: 1,
  fast: 2,
  deep: 3,
  idle: 4,
  journal_wait: 9,
});

export const CARVER_STEP = Object.freeze({
  idle: 0,
  carving: 2,
});
