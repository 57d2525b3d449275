#pragma once
// The screen the pages are laid out for.

namespace kit {
// Height of the primary monitor's work area; 0 without a display.
int screen_height();
}  // namespace kit
