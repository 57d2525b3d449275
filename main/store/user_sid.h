#pragma once
// The current user's security identifier in its string form. Accounts here
// have no such identifier, so the text is empty; recycle-bin walks look at
// every "S-1-*" folder instead.
#include <string>

std::u16string get_user_sid();
