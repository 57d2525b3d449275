/*
 * Supplies the empty identifier text without asking the system for anything.
 */
#include "main/store/user_sid.h"

std::u16string get_user_sid() { return {}; }
