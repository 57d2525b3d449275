// The codes of recovery events and of the recovery's start reply, as the
// program sends them (recovery_events.h holds the same names and numbers).
export const RECOVERY_CODE = Object.freeze({
  started: 100,
  reading: 101,
  finished: 102,
  done: 200,
  failed: 401,
  no_space: 402,
  cannot_open: 403,
  incomplete: 405,
});
