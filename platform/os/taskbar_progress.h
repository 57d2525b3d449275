#pragma once
// Progress on the program's button in the desktop's task bar or dock, by
// the launcher-entry D-Bus signal; nothing where no session bus exists.

// percent out of 100 (clamped); 0 hides the bar.
void set_taskbar_progress(int percent);
