// The running version, and where the update check found a newer one.
export const app_vars = { version: '', update_url: '', new_version: '' };
